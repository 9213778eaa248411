#pragma once

// A top-level Views window. Each is backed by a headless platform::appkit::Window of the class
// "NativeWidgetMacNSWindow", whose frame follows the window's bounds.
//
// Creation (CreateTopLevelWindow) calls the delegate's OnWindowCreated before it returns. A
// window lives until it is closed, whether or not anything else holds it.
// Closing (Close): the delegate's CanClose decides; then OnWindowClosing, the window's views
// are removed (their OnWindowChanged; a browser view's browser closes, OnBeforeClose), the
// platform window closes, and OnWindowDestroyed comes last.

#include <vector>

#include "runtime/include/CefImage.h"
#include "runtime/include/CefMenuModel.h"
#include "runtime/include/views/CefOverlayController.h"
#include "runtime/include/views/CefPanel.h"

class CefWindowDelegate : public CefPanelDelegate {
 public:
  virtual void OnWindowCreated(CefRefPtr<CefWindow> /*window*/) {}
  virtual void OnWindowClosing(CefRefPtr<CefWindow> /*window*/) {}
  virtual void OnWindowDestroyed(CefRefPtr<CefWindow> /*window*/) {}
  virtual void OnWindowActivationChanged(CefRefPtr<CefWindow> /*window*/, bool /*active*/) {}
  virtual void OnWindowBoundsChanged(CefRefPtr<CefWindow> /*window*/, const CefRect& /*new_bounds*/) {}
  virtual void OnWindowFullscreenTransition(CefRefPtr<CefWindow> /*window*/, bool /*is_completed*/) {}
  virtual CefRefPtr<CefWindow> GetParentWindow(CefRefPtr<CefWindow> /*window*/, bool* /*is_menu*/,
                                               bool* /*can_activate_menu*/) {
    return nullptr;
  }
  virtual bool IsWindowModalDialog(CefRefPtr<CefWindow> /*window*/) { return false; }
  // An empty rectangle: sized to the window's preferred size and centred on the display.
  virtual CefRect GetInitialBounds(CefRefPtr<CefWindow> /*window*/) { return CefRect(); }
  virtual cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow> /*window*/) { return CEF_SHOW_STATE_NORMAL; }
  virtual bool IsFrameless(CefRefPtr<CefWindow> /*window*/) { return false; }
  virtual bool WithStandardWindowButtons(CefRefPtr<CefWindow> /*window*/) { return true; }
  virtual bool GetTitlebarHeight(CefRefPtr<CefWindow> /*window*/, float* /*titlebar_height*/) { return false; }
  virtual bool CanResize(CefRefPtr<CefWindow> /*window*/) { return true; }
  virtual bool CanMaximize(CefRefPtr<CefWindow> /*window*/) { return true; }
  virtual bool CanMinimize(CefRefPtr<CefWindow> /*window*/) { return true; }
  virtual bool CanClose(CefRefPtr<CefWindow> /*window*/) { return true; }
  // True when the accelerator was handled.
  virtual bool OnAccelerator(CefRefPtr<CefWindow> /*window*/, int /*command_id*/) { return false; }
  virtual bool OnKeyEvent(CefRefPtr<CefWindow> /*window*/, const CefKeyEvent& /*event*/) { return false; }
};

class CefWindow : public CefPanel {
 public:
  static CefRefPtr<CefWindow> CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate);

  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Places the window, sized so, in the middle of the display.
  virtual void CenterWindow(const CefSize& size) = 0;
  virtual void Close() = 0;
  virtual bool IsClosed() = 0;
  virtual void Activate() = 0;
  virtual void Deactivate() = 0;
  virtual bool IsActive() = 0;
  virtual void BringToTop() = 0;
  virtual void SetAlwaysOnTop(bool on_top) = 0;
  virtual bool IsAlwaysOnTop() = 0;
  virtual void Maximize() = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual void SetFullscreen(bool fullscreen) = 0;
  virtual bool IsMaximized() = 0;
  virtual bool IsMinimized() = 0;
  virtual bool IsFullscreen() = 0;
  virtual void SetTitle(const CefString& title) = 0;
  virtual CefString GetTitle() = 0;
  virtual void SetWindowIcon(CefRefPtr<CefImage> image) = 0;
  virtual CefRefPtr<CefImage> GetWindowIcon() = 0;
  virtual void SetWindowAppIcon(CefRefPtr<CefImage> image) = 0;
  virtual CefRefPtr<CefImage> GetWindowAppIcon() = 0;
  virtual CefRefPtr<CefOverlayController> AddOverlayView(CefRefPtr<CefView> view, cef_docking_mode_t docking_mode,
                                                         bool can_activate) = 0;
  virtual void ShowMenu(CefRefPtr<CefMenuModel> menu_model, const CefPoint& screen_point,
                        cef_menu_anchor_position_t anchor_position) = 0;
  virtual void CancelMenu() = 0;
  virtual CefRect GetClientAreaBoundsInScreen() = 0;
  virtual void SetDraggableRegions(const std::vector<CefDraggableRegion>& regions) = 0;
  // The content view of the platform window; null once closed.
  virtual CefWindowHandle GetWindowHandle() = 0;
  virtual void SetAccelerator(int command_id, int key_code, bool shift_pressed, bool ctrl_pressed, bool alt_pressed,
                              bool high_priority) = 0;
  virtual void RemoveAccelerator(int command_id) = 0;
  virtual void RemoveAllAccelerators() = 0;
};
