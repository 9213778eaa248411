/*
 * Checks the view tree: the order of subviews, the window a view belongs to and the view that
 * holds an active layout constraint. A view has one superview at a time, so adding it elsewhere
 * takes it out of its old parent. The constraint test needs its views joined under one root before
 * it activates anything, because the holder is found from the tree.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {
namespace {

// The pointers are borrowed from the parent, so use them only while its subviews live.
std::vector<View*> order(const View& parent) {
  std::vector<View*> out;
  for (const auto& v : parent.subviews()) out.push_back(v.get());
  return out;
}

TEST(View, SubviewsKeepTheirOrderAndMoveBetweenParents) {
  View parent;
  auto a = std::make_shared<View>();
  auto b = std::make_shared<View>();
  auto c = std::make_shared<View>();
  parent.addSubview(a);
  parent.addSubview(b);
  // Below means earlier in the list: [a, b] becomes [c, a, b].
  parent.addSubview(c, WindowOrderingMode::below, a.get());
  EXPECT_EQ(order(parent), (std::vector<View*>{c.get(), a.get(), b.get()}));
  parent.addSubview(c, WindowOrderingMode::above, b.get());  // moves within the parent
  EXPECT_EQ(order(parent), (std::vector<View*>{a.get(), b.get(), c.get()}));
  // With no sibling named, below means before all the others: [a, b, c] becomes [b, a, c].
  parent.addSubview(b, WindowOrderingMode::below, nullptr);
  EXPECT_EQ(order(parent), (std::vector<View*>{b.get(), a.get(), c.get()}));

  View other;
  other.addSubview(a);
  EXPECT_EQ(a->superview(), &other);
  EXPECT_EQ(order(parent), (std::vector<View*>{b.get(), c.get()}));
  // The deleter does nothing because other lives on the stack. As a is already inside other, this
  // add would close a cycle.
  EXPECT_THROW(a->addSubview(std::shared_ptr<View>(&other, [](View*) {})), std::logic_error);
}

TEST(View, SubviewsKnowTheirWindow) {
  auto window = Window::create(makeRect(0, 0, 200, 100));
  auto child = std::make_shared<View>();
  auto grandchild = std::make_shared<View>();
  child->addSubview(grandchild);
  EXPECT_EQ(grandchild->window(), nullptr);
  window->contentView()->addSubview(child);
  EXPECT_EQ(grandchild->window(), window.get());
  EXPECT_EQ(window->contentView()->bounds(), makeRect(0, 0, 200, 100));
  window->close();
}

TEST(LayoutConstraint, ActiveConstraintsLiveInTheCommonAncestorUntilAViewLeaves) {
  View root;
  auto left = std::make_shared<View>();
  auto right = std::make_shared<View>();
  auto inner = std::make_shared<View>();
  root.addSubview(left);
  root.addSubview(right);
  left->addSubview(inner);

  // inner and right meet only at root, while left is itself an ancestor of inner, so the two
  // constraints get different holders.
  auto across = inner->leftAnchor().constraintEqualTo(right->rightAnchor(), 4);
  auto within = inner->topAnchor().constraintEqualTo(left->topAnchor());
  LayoutConstraint::activate({across, within});
  EXPECT_EQ(root.constraints(), (std::vector<std::shared_ptr<LayoutConstraint>>{across}));
  EXPECT_EQ(left->constraints(), (std::vector<std::shared_ptr<LayoutConstraint>>{within}));
  EXPECT_EQ(across->constant(), 4);

  inner->removeFromSuperview();
  EXPECT_FALSE(across->isActive());
  EXPECT_FALSE(within->isActive());
  EXPECT_TRUE(root.constraints().empty());
  EXPECT_THROW(across->setActive(true), std::logic_error);  // no longer in one tree
}

}  // namespace
}  // namespace platform::appkit
