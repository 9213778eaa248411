#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/appkit/Button.h"

namespace platform::appkit {

// An item in the status bar: its length and its button (image, target and action). Nobody
// sees it here; clicking it is the button's performClick(). Main thread only.
class StatusItem {
 public:
  explicit StatusItem(double length) : length_(length), button_(std::make_shared<Button>()) {}
  double length() const { return length_; }
  const std::shared_ptr<Button>& button() const { return button_; }

 private:
  double length_;
  std::shared_ptr<Button> button_;
};

// The system's status bar, the row of status items in the menu bar. Main thread only.
class StatusBar {
 public:
  // The length of a square item: as wide as the bar is thick.
  static constexpr double squareStatusItemLength = -2;
  static constexpr double variableStatusItemLength = -1;

  static StatusBar& system() {
    static StatusBar bar;
    return bar;
  }

  // Its thickness in points (fixed here).
  static constexpr double kThickness = 22;
  double thickness() const { return kThickness; }

  // A new item at the end of the bar; the bar keeps it until it is removed.
  std::shared_ptr<StatusItem> statusItem(double withLength) {
    auto item = std::make_shared<StatusItem>(withLength);
    items_.push_back(item);
    return item;
  }
  void removeStatusItem(const std::shared_ptr<StatusItem>& item) {
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
  }
  const std::vector<std::shared_ptr<StatusItem>>& statusItems() const { return items_; }

 private:
  std::vector<std::shared_ptr<StatusItem>> items_;
};

}  // namespace platform::appkit
