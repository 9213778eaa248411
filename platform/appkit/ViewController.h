#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/InterfaceFile.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

struct Event;

// Manages a view: loads it (from the interface file that nibName() names, with the controller
// as the file's owner, or as a plain view), hears when it appears in a shown window and when it
// leaves it, holds child controllers and answers the actions its interface file sends to its
// owner. Held by shared pointers (its children and its interface file's targets refer to it).
// Main thread only.
class ViewController : public InterfaceOwner, public ActionTarget, public std::enable_shared_from_this<ViewController> {
 public:
  ViewController() = default;
  // A controller of that view.
  explicit ViewController(std::shared_ptr<View> view, std::string title = {});
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The view, loaded at the first call (loadView, then viewDidLoad).
  const std::shared_ptr<View>& view();
  const std::shared_ptr<View>& viewIfLoaded() const { return view_; }
  bool isViewLoaded() const { return view_ != nullptr; }
  void loadViewIfNeeded() { (void)view(); }
  void setView(std::shared_ptr<View> view);

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  // The interface file of the view, among the main bundle's resources; empty for none.
  virtual std::string nibName() const { return {}; }
  // Loads the interface file of nibName() with this controller as owner (its top view becomes
  // the view), or, without one, makes a plain view. Throws InterfaceFileError when the file is
  // missing or malformed.
  virtual void loadView();
  virtual void viewDidLoad() {}

  // The view is about to appear in a shown window, has appeared, is about to leave, has left.
  virtual void viewWillAppear() {}
  virtual void viewDidAppear() {}
  virtual void viewWillDisappear() {}
  virtual void viewDidDisappear() {}
  // Between viewWillAppear and viewWillDisappear.
  bool isAppearing() const { return appearing_; }

  // Children, in the order added; a child has one parent.
  void addChild(std::shared_ptr<ViewController> child);
  virtual void removeFromParent();
  const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
  ViewController* parent() const { return parent_; }

  // The view's mouse-downs that it did not handle; passed on to the view's superview.
  virtual void mouseDown(const Event& event);

  // The "view" outlet; subclasses add theirs and pass the rest on.
  bool connectViewOutlet(std::string_view name, std::shared_ptr<View> view) override;

  // Actions: none of its own.
  bool respondsToSelector(std::string_view selector) const override {
    (void)selector;
    return false;
  }
  bool performAction(std::string_view selector, Sender sender) override {
    (void)selector;
    (void)sender;
    return false;
  }

 private:
  friend class View;
  void setAppearing(bool appearing);

  std::shared_ptr<View> view_;
  std::string title_;
  bool appearing_ = false;
  bool loading_ = false;
  std::vector<std::shared_ptr<ViewController>> children_;
  ViewController* parent_ = nullptr;
};

}  // namespace platform::appkit
