#pragma once

#include <memory>

#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/ViewController.h"

namespace platform::appkit {

class Window;

// A view controller whose view sits in a window's title bar (Window::addTitlebarAccessoryViewController):
// on its right or left, or below it (the default). Main thread only.
class TitlebarAccessoryViewController : public ViewController {
 public:
  using ViewController::ViewController;
  ~TitlebarAccessoryViewController() override;

  // right, left or bottom.
  LayoutAttribute layoutAttribute() const { return layoutAttribute_; }
  void setLayoutAttribute(LayoutAttribute attribute) { layoutAttribute_ = attribute; }

  // The window whose title bar holds the accessory; null for none.
  Window* titlebarWindow() const { return window_; }
  // Takes the accessory off its window's title bar when it is on one, else off its parent.
  void removeFromParent() override;

 private:
  friend class Window;
  LayoutAttribute layoutAttribute_ = LayoutAttribute::bottom;
  Window* window_ = nullptr;
};

}  // namespace platform::appkit
