#pragma once

#include <string_view>

namespace platform::appkit {

class MenuItem;

// The object that sent an action (a menu item, a button, the application delegate, ...); null
// when there is none. It identifies the sender and is never owned.
using Sender = const void*;

// An object that answers actions named by selectors ("terminate:", "menuQuit:").
class ActionTarget {
 public:
  virtual ~ActionTarget() = default;

  // True when the object has an action of that name.
  virtual bool respondsToSelector(std::string_view selector) const = 0;
  // Performs the named action and returns true; false when the object has no such action.
  virtual bool performAction(std::string_view selector, Sender sender) = 0;
};

// A target that decides, before a menu is shown, whether an item is enabled; it may also change
// the item's title, state or hidden flag.
class MenuItemValidation {
 public:
  virtual ~MenuItemValidation() = default;
  virtual bool validateMenuItem(MenuItem& item) = 0;
};

}  // namespace platform::appkit
