#pragma once

#include "runtime/include/CefBrowser.h"

class CefFocusHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnTakeFocus(CefRefPtr<CefBrowser> /*browser*/, bool /*next*/) {}
  // True refuses the focus.
  virtual bool OnSetFocus(CefRefPtr<CefBrowser> /*browser*/, cef_focus_source_t /*source*/) { return false; }
  virtual void OnGotFocus(CefRefPtr<CefBrowser> /*browser*/) {}
};
