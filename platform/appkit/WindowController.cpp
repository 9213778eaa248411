/*
 * Gives its window on demand: the first window() call loads the interface file that
 * windowNibName() names, and the window arrives through connectWindowOutlet. A failed load is
 * printed and gives null, and the next call tries again.
 */
#include "platform/appkit/WindowController.h"

#include <cstdio>

#include "platform/appkit/Window.h"
#include "platform/foundation/Bundle.h"

namespace platform::appkit {

WindowController::WindowController(std::shared_ptr<Window> window) { setWindow(std::move(window)); }

WindowController::~WindowController() = default;

std::shared_ptr<Window> WindowController::window() {
  // A call made during loading gets the window connected so far, if any, instead of loading again.
  if (window_ || loading_) return window_;
  const std::string name = windowNibName();
  if (name.empty()) return nullptr;
  loading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{loading_};
  const auto bundle = foundation::Bundle::main();
  const auto file = bundle ? bundle->urlForResource(name, "json") : std::nullopt;
  if (!file) {
    std::fprintf(stderr, "Could not load the interface file %s.json: not among the main bundle's resources\n",
                 name.c_str());
    return nullptr;
  }
  try {
    InterfaceFile::loadViews(*file, shared_from_this());
  } catch (const InterfaceFileError& error) {
    std::fprintf(stderr, "Could not load the interface file %s\n", error.what());
    // The file may have connected a window before it failed; closing takes it out of the
    // application's list.
    if (window_) window_->close();
    window_.reset();
    return nullptr;
  }
  if (!window_) {
    std::fprintf(stderr, "Could not load the interface file %s.json: it gave the controller no window\n", name.c_str());
    return nullptr;
  }
  windowDidLoad();
  return window_;
}

void WindowController::showWindow(Sender) {
  if (auto shown = window()) shown->makeKeyAndOrderFront();
}

void WindowController::close() {
  if (window_) window_->close();
}

bool WindowController::connectWindowOutlet(std::string_view name, std::shared_ptr<Window> window) {
  if (name != "window") return false;
  setWindow(std::move(window));
  return true;
}

void WindowController::setWindow(std::shared_ptr<Window> window) {
  window_ = std::move(window);
  // Without this, close() would mark the window as gone and showWindow could not bring it back.
  if (window_) window_->setReleasedWhenClosed(false);
}

}  // namespace platform::appkit
