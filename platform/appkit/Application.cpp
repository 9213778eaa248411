#include "platform/appkit/Application.h"

#include <algorithm>

#include "platform/appkit/Window.h"

namespace platform::appkit {

Application& Application::shared() {
  static Application app;
  return app;
}

std::vector<std::shared_ptr<Window>> Application::orderedWindows() const { return windows_; }

std::shared_ptr<Window> Application::mainWindow() const {
  for (const auto& w : windows_)
    if (w->isVisible()) return w;
  return nullptr;
}

void Application::registerWindowClass(const std::string& className) {
  if (!isWindowClassLoaded(className)) classes_.push_back(className);
}

bool Application::isWindowClassLoaded(const std::string& className) const {
  return std::find(classes_.begin(), classes_.end(), className) != classes_.end();
}

void Application::addWindow(const std::shared_ptr<Window>& window) { windows_.insert(windows_.begin(), window); }

void Application::bringToFront(const Window* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; });
  if (it == windows_.end() || it == windows_.begin()) return;
  auto keep = *it;
  windows_.erase(it);
  windows_.insert(windows_.begin(), std::move(keep));
}

void Application::removeWindow(const Window* window) {
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
}

}  // namespace platform::appkit
