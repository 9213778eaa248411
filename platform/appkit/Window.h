#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/Event.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

// A headless window: it keeps its class name, frame, limits, title and visibility, and takes
// its place in the shared application's window list from creation until it is closed.
// Main thread only.
class Window : public std::enable_shared_from_this<Window> {
 public:
  // A window of the named class ("NSWindow" unless a framework makes its own kind). It enters
  // Application::shared()'s windows at the front.
  static std::shared_ptr<Window> create(const Rect& frame, std::string className = "NSWindow");
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& className() const { return className_; }

  Rect frame() const { return frame_; }
  // The size is kept within minSize (and maxSize when set).
  void setFrame(const Rect& frame);
  Size minSize() const { return minSize_; }
  void setMinSize(const Size& size);
  // Zero: no maximum.
  Size maxSize() const { return maxSize_; }
  void setMaxSize(const Size& size) { maxSize_ = size; }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& frameAutosaveName() const { return frameAutosaveName_; }
  void setFrameAutosaveName(std::string name) { frameAutosaveName_ = std::move(name); }

  bool isVisible() const { return visible_; }
  // Shows the window and moves it to the front of the application's windows.
  void orderFront();
  // Shows the window, moves it to the front and makes it the key window.
  void makeKeyAndOrderFront();
  bool isKeyWindow() const;
  // Hides the window; it keeps its place in the list.
  void orderOut();
  bool isMiniaturized() const { return miniaturized_; }
  void setMiniaturized(bool miniaturized) { miniaturized_ = miniaturized; }

  // Hides the window and takes it out of the application's windows for good.
  void close();
  bool isClosed() const { return closed_; }

  View* contentView() { return &contentView_; }

  // Receives the events the application dispatches to this window.
  void setEventHandler(std::function<void(const Event&)> handler) { eventHandler_ = std::move(handler); }
  void sendEvent(const Event& event);

 private:
  Window(const Rect& frame, std::string className);
  Size clampSize(Size size) const;

  std::string className_;
  Rect frame_;
  Size minSize_;
  Size maxSize_;
  std::string title_;
  std::string frameAutosaveName_;
  bool visible_ = false;
  bool miniaturized_ = false;
  bool closed_ = false;
  View contentView_;
  std::function<void(const Event&)> eventHandler_;
};

}  // namespace platform::appkit
