#include "platform/appkit/Window.h"

#include <algorithm>

#include "platform/appkit/Application.h"

namespace platform::appkit {

std::shared_ptr<Window> Window::create(const Rect& frame, std::string className) {
  std::shared_ptr<Window> window(new Window(frame, std::move(className)));
  Application::shared().addWindow(window);
  return window;
}

Window::Window(const Rect& frame, std::string className) : className_(std::move(className)), frame_(frame) {
  contentView_.window_ = this;
  contentView_.frame_ = Rect{{0, 0}, frame.size};
}

Window::~Window() { contentView_.window_ = nullptr; }

Size Window::clampSize(Size size) const {
  size.width = std::max(size.width, minSize_.width);
  size.height = std::max(size.height, minSize_.height);
  if (maxSize_.width > 0) size.width = std::min(size.width, maxSize_.width);
  if (maxSize_.height > 0) size.height = std::min(size.height, maxSize_.height);
  return size;
}

void Window::setFrame(const Rect& frame) {
  frame_ = Rect{frame.origin, clampSize(frame.size)};
  contentView_.frame_ = Rect{{0, 0}, frame_.size};
}

void Window::setMinSize(const Size& size) {
  minSize_ = size;
  setFrame(frame_);
}

void Window::orderFront() {
  if (closed_) return;
  visible_ = true;
  Application::shared().bringToFront(this);
}

void Window::makeKeyAndOrderFront() {
  if (closed_) return;
  orderFront();
  Application::shared().makeKey(this);
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

void Window::orderOut() { visible_ = false; }

void Window::sendEvent(const Event& event) {
  // A copy: the handler may replace itself.
  if (auto handler = eventHandler_) handler(event);
}

void Window::close() {
  if (closed_) return;
  closed_ = true;
  visible_ = false;
  Application::shared().removeWindow(this);
}

}  // namespace platform::appkit
