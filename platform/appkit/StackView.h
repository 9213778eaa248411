#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/View.h"

namespace platform::appkit {

enum class UserInterfaceLayoutOrientation { horizontal = 0, vertical = 1 };

// The three areas of a stack view, along its orientation (the platform's raw values).
enum class StackViewGravity { top = 1, leading = 1, center = 2, bottom = 3, trailing = 3 };

// A view that arranges views in a row or a column, in three gravity areas (top or leading,
// centre, bottom or trailing). Each arranged view is also a subview; one that leaves the stack
// view (removeFromSuperview, or added elsewhere) is no longer arranged. Headless: the frames are
// not computed. Main thread only.
class StackView : public View {
 public:
  explicit StackView(Rect frame = {}) : View(frame, "NSStackView") {}

  UserInterfaceLayoutOrientation orientation() const { return orientation_; }
  void setOrientation(UserInterfaceLayoutOrientation orientation) { orientation_ = orientation; }
  double spacing() const { return spacing_; }
  void setSpacing(double spacing) { spacing_ = spacing; }

  // Appends the view to the end of the gravity area (moving it there when it is arranged
  // already) and makes it a subview.
  void addView(std::shared_ptr<View> view, StackViewGravity gravity);
  // Takes the view out of the arrangement and out of the subviews.
  void removeView(View* view);
  // The area's views, in order.
  std::vector<std::shared_ptr<View>> views(StackViewGravity gravity) const;
  // Every arranged view: top, centre, then bottom.
  std::vector<std::shared_ptr<View>> arrangedSubviews() const;

 private:
  struct Arranged {
    std::weak_ptr<View> view;
    StackViewGravity gravity;
  };
  bool stillArranged(const Arranged& entry) const;

  UserInterfaceLayoutOrientation orientation_ = UserInterfaceLayoutOrientation::horizontal;
  double spacing_ = 8;
  std::vector<Arranged> arranged_;
};

}  // namespace platform::appkit
