#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/appkit/InterfaceFile.h"
#include "platform/appkit/Responder.h"

namespace platform::appkit {

class Window;

// Manages a window: loads it from the interface file that windowNibName() names (with the
// controller as the file's owner, whose "window" outlet receives it) when it is first asked
// for, then calls windowDidLoad(); shows it on request. A loaded window is kept when it is
// closed, so showing it again brings back the same window. Held by shared pointers (its
// interface file's targets refer to it). Main thread only.
class WindowController : public InterfaceOwner,
                         public ActionTarget,
                         public std::enable_shared_from_this<WindowController> {
 public:
  // Without a window: it loads from the interface file when first needed.
  WindowController() = default;
  // With that window.
  explicit WindowController(std::shared_ptr<Window> window);
  ~WindowController() override;
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // The interface file of the window, among the main bundle's resources; empty for none.
  virtual std::string windowNibName() const { return {}; }

  // The window, loaded at the first call; null when there is none: no interface file, or one
  // that cannot be loaded (written to standard error), in which case the next call tries again.
  std::shared_ptr<Window> window();
  bool isWindowLoaded() const { return window_ != nullptr; }
  virtual void windowDidLoad() {}

  // Loads the window when needed, shows it in front and makes it key.
  virtual void showWindow(Sender sender);
  // Closes the window (it is kept).
  void close();

  // The "window" outlet; subclasses add theirs and pass the rest on.
  bool connectWindowOutlet(std::string_view name, std::shared_ptr<Window> window) override;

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
  void setWindow(std::shared_ptr<Window> window);

  std::shared_ptr<Window> window_;
  bool loading_ = false;
};

}  // namespace platform::appkit
