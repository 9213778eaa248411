#pragma once

// The process-wide hidden window that the runtime needs before its first popup: a borderless
// 1x1 window at the origin, created once by the root-window manager.

#include <memory>

#include "runtime/include/CefTypes.h"

namespace platform::appkit {
class Window;
}

namespace client {

class TempWindowMac {
 public:
  // Creating the window cannot fail quietly: a missing window ends the process.
  TempWindowMac();
  ~TempWindowMac();
  TempWindowMac(const TempWindowMac&) = delete;
  TempWindowMac& operator=(const TempWindowMac&) = delete;

  // The content view of the live hidden window; null when there is none.
  static CefWindowHandle GetWindowHandle();

 private:
  std::shared_ptr<platform::appkit::Window> window_;
};

}  // namespace client
