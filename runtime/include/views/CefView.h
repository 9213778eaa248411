#pragma once

// Views: a tree of views (panels, buttons, text fields, browser views) inside a top-level
// window. They are data with fixed metrics, listed in runtime/README.md, so sizes and layouts
// are the same on every run. Coordinates are in pixels, y downwards; a view's bounds are
// relative to its parent, a window's to the screen. Views live on the UI thread.

#include "runtime/include/CefBase.h"
#include "runtime/include/CefString.h"
#include "runtime/include/CefTypes.h"

class CefBrowserView;
class CefButton;
class CefPanel;
class CefTextfield;
class CefView;
class CefWindow;

class CefViewDelegate : public virtual CefBaseRefCounted {
 public:
  // An empty size leaves the view's own size.
  virtual CefSize GetPreferredSize(CefRefPtr<CefView> /*view*/) { return CefSize(); }
  virtual CefSize GetMinimumSize(CefRefPtr<CefView> /*view*/) { return CefSize(); }
  virtual CefSize GetMaximumSize(CefRefPtr<CefView> /*view*/) { return CefSize(); }
  virtual int GetHeightForWidth(CefRefPtr<CefView> /*view*/, int /*width*/) { return 0; }
  virtual void OnParentViewChanged(CefRefPtr<CefView> /*view*/, bool /*added*/, CefRefPtr<CefView> /*parent*/) {}
  virtual void OnChildViewChanged(CefRefPtr<CefView> /*view*/, bool /*added*/, CefRefPtr<CefView> /*child*/) {}
  // The view (or an ancestor) was added to or removed from a window.
  virtual void OnWindowChanged(CefRefPtr<CefView> /*view*/, bool /*added*/) {}
  // A layout gave the view new bounds.
  virtual void OnLayoutChanged(CefRefPtr<CefView> /*view*/, const CefRect& /*new_bounds*/) {}
  virtual void OnFocus(CefRefPtr<CefView> /*view*/) {}
  virtual void OnBlur(CefRefPtr<CefView> /*view*/) {}
  virtual void OnThemeChanged(CefRefPtr<CefView> /*view*/) {}
};

class CefView : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserView> AsBrowserView() = 0;
  virtual CefRefPtr<CefButton> AsButton() = 0;
  virtual CefRefPtr<CefPanel> AsPanel() = 0;
  virtual CefRefPtr<CefTextfield> AsTextfield() = 0;
  // "BrowserView", "LabelButton", "MenuButton", "Panel", "Textfield" or "Window".
  virtual CefString GetTypeString() = 0;
  virtual CefString ToString(bool include_children) = 0;

  virtual bool IsValid() = 0;
  // Whether the view has a parent.
  virtual bool IsAttached() = 0;
  virtual bool IsSame(CefRefPtr<CefView> view) = 0;
  virtual CefRefPtr<CefViewDelegate> GetDelegate() = 0;
  virtual CefRefPtr<CefWindow> GetWindow() = 0;
  virtual int GetID() = 0;
  virtual void SetID(int id) = 0;
  virtual int GetGroupID() = 0;
  virtual void SetGroupID(int group_id) = 0;
  virtual CefRefPtr<CefView> GetParentView() = 0;
  // This view or the first descendant with that id.
  virtual CefRefPtr<CefView> GetViewForID(int id) = 0;

  virtual void SetBounds(const CefRect& bounds) = 0;
  virtual CefRect GetBounds() = 0;
  virtual CefRect GetBoundsInScreen() = 0;
  virtual void SetSize(const CefSize& size) = 0;
  virtual CefSize GetSize() = 0;
  virtual void SetPosition(const CefPoint& position) = 0;
  virtual CefPoint GetPosition() = 0;
  virtual void SetInsets(const CefInsets& insets) = 0;
  virtual CefInsets GetInsets() = 0;
  virtual CefSize GetPreferredSize() = 0;
  virtual void SizeToPreferredSize() = 0;
  virtual CefSize GetMinimumSize() = 0;
  virtual CefSize GetMaximumSize() = 0;
  virtual int GetHeightForWidth(int width) = 0;
  // Lays the view's window out again at the next turn of the UI loop.
  virtual void InvalidateLayout() = 0;

  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() = 0;
  // Visible, and so are its ancestors up to a shown window.
  virtual bool IsDrawn() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() = 0;
  virtual void SetFocusable(bool focusable) = 0;
  virtual bool IsFocusable() = 0;
  virtual bool IsAccessibilityFocusable() = 0;
  virtual bool HasFocus() = 0;
  // Focuses the view when it is focusable, enabled and in a window.
  virtual void RequestFocus() = 0;
  virtual void SetBackgroundColor(cef_color_t color) = 0;
  virtual cef_color_t GetBackgroundColor() = 0;

  virtual bool ConvertPointToScreen(CefPoint& point) = 0;
  virtual bool ConvertPointFromScreen(CefPoint& point) = 0;
  virtual bool ConvertPointToWindow(CefPoint& point) = 0;
  virtual bool ConvertPointFromWindow(CefPoint& point) = 0;
  virtual bool ConvertPointToView(CefRefPtr<CefView> view, CefPoint& point) = 0;
  virtual bool ConvertPointFromView(CefRefPtr<CefView> view, CefPoint& point) = 0;
};
