#pragma once

#include "platform/appkit/Geometry.h"

namespace platform::appkit {

class Window;

// A view inside a window. A window owns its content view; the view knows its window.
class View {
 public:
  View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Rect frame() const { return frame_; }
  void setFrame(const Rect& frame) { frame_ = frame; }

  // The window that holds the view; null for a view in no window.
  Window* window() const { return window_; }

 private:
  friend class Window;
  Rect frame_;
  Window* window_ = nullptr;
};

}  // namespace platform::appkit
