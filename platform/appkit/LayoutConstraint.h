#pragma once

#include <memory>
#include <vector>

namespace platform::appkit {

class View;

// The platform's raw values.
enum class LayoutAttribute {
  notAnAttribute = 0,
  left = 1,
  right = 2,
  top = 3,
  bottom = 4,
  leading = 5,
  trailing = 6,
  width = 7,
  height = 8,
  centerX = 9,
  centerY = 10,
};

// Along which axis a priority holds.
enum class LayoutConstraintOrientation { horizontal = 0, vertical = 1 };
using LayoutPriority = float;
inline constexpr LayoutPriority layoutPriorityDefaultLow = 250;
inline constexpr LayoutPriority layoutPriorityDefaultHigh = 750;

class LayoutConstraint;

// One edge, size or centre of a view.
struct LayoutAnchor {
  View* item = nullptr;
  LayoutAttribute attribute = LayoutAttribute::left;

  // An inactive constraint: this anchor equals `other` plus `constant`.
  std::shared_ptr<LayoutConstraint> constraintEqualTo(const LayoutAnchor& other, double constant = 0) const;
  // An inactive constraint: this anchor (a width or a height) equals `constant`.
  std::shared_ptr<LayoutConstraint> constraintEqualToConstant(double constant) const;
};

// firstItem.firstAttribute = secondItem.secondAttribute + constant, or = constant without a
// second item. Recorded, not solved: an active constraint is held by the nearest common ancestor
// of its two views (the first view without a second), which lists it in constraints(). Main
// thread only.
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
 public:
  LayoutConstraint(LayoutAnchor first, LayoutAnchor second, double constant);

  View* firstItem() const { return first_.item; }
  LayoutAttribute firstAttribute() const { return first_.attribute; }
  View* secondItem() const { return second_.item; }
  LayoutAttribute secondAttribute() const { return second_.attribute; }
  double constant() const { return constant_; }

  bool isActive() const { return holder_ != nullptr; }
  // Activating needs the two views in one view tree; otherwise it throws std::logic_error.
  void setActive(bool active);

  static void activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
  static void deactivate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

 private:
  friend class View;
  LayoutAnchor first_;
  LayoutAnchor second_;
  double constant_;
  View* holder_ = nullptr;
};

}  // namespace platform::appkit
