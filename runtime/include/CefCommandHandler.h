#pragma once

#include "runtime/include/CefBrowser.h"

class CefCommandHandler : public virtual CefBaseRefCounted {
 public:
  // True blocks the runtime's command.
  virtual bool OnChromeCommand(CefRefPtr<CefBrowser> /*browser*/, int /*command_id*/,
                               cef_window_open_disposition_t /*disposition*/) {
    return false;
  }
};
