#pragma once

// A view floating above a window's contents. A docked overlay keeps its corner (plus its
// insets) when the window changes size; a custom one stays where it is put. Overlays start
// hidden.

#include "runtime/include/views/CefView.h"

class CefOverlayController : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsSame(CefRefPtr<CefOverlayController> that) = 0;
  virtual CefRefPtr<CefView> GetContentsView() = 0;
  virtual CefRefPtr<CefWindow> GetWindow() = 0;
  virtual cef_docking_mode_t GetDockingMode() = 0;
  // Removes the overlay; the controller is invalid afterwards.
  virtual void Destroy() = 0;
  virtual void SetBounds(const CefRect& bounds) = 0;
  virtual CefRect GetBounds() = 0;
  virtual CefRect GetBoundsInScreen() = 0;
  virtual void SetSize(const CefSize& size) = 0;
  virtual CefSize GetSize() = 0;
  virtual void SetPosition(const CefPoint& position) = 0;
  virtual CefPoint GetPosition() = 0;
  virtual void SetInsets(const CefInsets& insets) = 0;
  virtual CefInsets GetInsets() = 0;
  virtual void SizeToPreferredSize() = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() = 0;
  virtual bool IsDrawn() = 0;
};
