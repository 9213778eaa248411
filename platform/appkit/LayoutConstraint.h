#pragma once

#include <memory>
#include <vector>

namespace platform::appkit {

class View;

enum class LayoutAttribute { left, right, top, bottom, leading, trailing, width, height, centerX, centerY };

class LayoutConstraint;

// One edge, size or centre of a view.
struct LayoutAnchor {
  View* item = nullptr;
  LayoutAttribute attribute = LayoutAttribute::left;

  // An inactive constraint: this anchor equals `other` plus `constant`.
  std::shared_ptr<LayoutConstraint> constraintEqualTo(const LayoutAnchor& other, double constant = 0) const;
};

// firstItem.firstAttribute = secondItem.secondAttribute + constant. Recorded, not solved: an
// active constraint is held by the nearest common ancestor of its two views, which lists it in
// constraints(). Main thread only.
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
