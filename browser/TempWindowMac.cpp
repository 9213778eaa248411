#include "browser/TempWindowMac.h"

#include "platform/appkit/Window.h"
#include "runtime/include/base/Logging.h"

namespace client {
namespace {
TempWindowMac* g_temp_window = nullptr;
}

TempWindowMac::TempWindowMac() {
  // Hidden from the start; the headless window has no backing store or style to choose.
  window_ = platform::appkit::Window::create(platform::appkit::makeRect(0, 0, 1, 1));
  CHECK(window_);
  g_temp_window = this;
}

TempWindowMac::~TempWindowMac() {
  if (g_temp_window == this) g_temp_window = nullptr;
  if (window_) window_->close();
}

CefWindowHandle TempWindowMac::GetWindowHandle() {
  if (!g_temp_window || !g_temp_window->window_) return nullptr;
  return g_temp_window->window_->contentView();
}

}  // namespace client
