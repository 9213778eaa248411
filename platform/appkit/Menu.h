#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/Appearance.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/Responder.h"

namespace platform::appkit {

class Menu;
class View;

enum class ControlStateValue { mixed = -1, off = 0, on = 1 };

// One item of a menu: a title, an action sent to its target (or along the responder chain
// when it has none), a key equivalent, a check-mark state and, for an item that opens a
// menu, its submenu. Main thread only.
class MenuItem : public std::enable_shared_from_this<MenuItem> {
 public:
  static std::shared_ptr<MenuItem> make(std::string title, std::string action = {}, std::string keyEquivalent = {});
  static std::shared_ptr<MenuItem> separatorItem();
  ~MenuItem();

  // The item an action's sender is, when it is a live menu item (the menus send their items);
  // null for any other sender.
  static MenuItem* fromSender(Sender sender);

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  // The selector sent when the item is chosen ("menuQuit:"); empty for none.
  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  // The explicit target, held weakly; none sends the action along the responder chain.
  std::shared_ptr<ActionTarget> target() const { return target_.lock(); }
  void setTarget(std::weak_ptr<ActionTarget> target) { target_ = std::move(target); }
  bool hasTarget() const { return !target_.expired(); }

  // The key that chooses the item together with the modifiers ("q" and Command).
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
  std::uint64_t keyEquivalentModifierMask() const { return keyEquivalentModifierMask_; }
  void setKeyEquivalentModifierMask(std::uint64_t mask) { keyEquivalentModifierMask_ = mask; }

  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t tag) { tag_ = tag; }
  ControlStateValue state() const { return state_; }
  void setState(ControlStateValue state) { state_ = state; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  bool isSeparatorItem() const { return separator_; }

  std::shared_ptr<Menu> submenu() const { return submenu_; }
  void setSubmenu(std::shared_ptr<Menu> submenu);
  bool hasSubmenu() const { return submenu_ != nullptr; }
  // The menu that holds the item; null when it is in none.
  Menu* menu() const { return menu_; }

 private:
  friend class Menu;
  MenuItem();

  std::string title_;
  std::string action_;
  std::weak_ptr<ActionTarget> target_;
  std::string keyEquivalent_;
  std::uint64_t keyEquivalentModifierMask_ = commandKeyMask;
  std::int64_t tag_ = 0;
  ControlStateValue state_ = ControlStateValue::off;
  bool enabled_ = true;
  bool hidden_ = false;
  bool separator_ = false;
  std::shared_ptr<Menu> submenu_;
  Menu* menu_ = nullptr;
};

// Told before a menu is shown.
class MenuDelegate {
 public:
  virtual ~MenuDelegate() = default;
  virtual void menuNeedsUpdate(Menu& menu) = 0;
};

// A menu: a title and items in order. With autoenablesItems (the default), update() enables
// each item by asking the object that would receive its action (an item without action is
// enabled only when it opens a submenu). Main thread only.
class Menu : public std::enable_shared_from_this<Menu> {
 public:
  static std::shared_ptr<Menu> make(std::string title = {});
  virtual ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // Held weakly.
  std::shared_ptr<MenuDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MenuDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<const Appearance> appearance() const { return appearance_; }
  void setAppearance(std::shared_ptr<const Appearance> appearance) { appearance_ = std::move(appearance); }

  // Shows the menu as a pop-up at `location` in `view`'s coordinates (the positioning item, if
  // any, under the pointer): the delegate's update and validation, then the process's menu
  // responder picks an item or none, and a picked item is chosen. Returns when the menu has
  // closed: true when an item was chosen.
  bool popUp(const MenuItem* positioningItem, Point location, const View* inView);

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  std::size_t numberOfItems() const { return items_.size(); }

  // Adds the item at the end (or at `index`), taking it out of the menu that held it.
  void addItem(std::shared_ptr<MenuItem> item);
  void insertItem(std::shared_ptr<MenuItem> item, std::size_t index);
  void removeItem(const std::shared_ptr<MenuItem>& item);

  // The first item with that title or tag, in this menu only; null when none.
  std::shared_ptr<MenuItem> itemWithTitle(std::string_view title) const;
  std::shared_ptr<MenuItem> itemWithTag(std::int64_t tag) const;
  // -1 when the item is not in this menu.
  long indexOfItem(const MenuItem& item) const;
  // The first item with that action here or in a submenu, depth first; null when none.
  std::shared_ptr<MenuItem> itemWithAction(std::string_view action) const;

  // The menu whose item opens this one; null for a top-level menu.
  Menu* supermenu() const { return supermenu_; }

  // The height of the menu bar that shows this menu as the main menu, in points (fixed here).
  static constexpr double kMenuBarHeight = 24;
  double menuBarHeight() const { return kMenuBarHeight; }

  bool autoenablesItems() const { return autoenablesItems_; }
  void setAutoenablesItems(bool autoenables) { autoenablesItems_ = autoenables; }
  // Validates the items, as before the menu is shown: an item with an action is enabled when
  // some object would receive it and, when that object validates menu items, it agrees.
  void update();

  // Chooses the item at `index`: validates it and, when it is enabled, sends its action.
  // False when nothing was performed.
  bool performActionForItem(std::size_t index);
  // Finds the visible item (here or in a submenu) whose key equivalent and modifiers match the
  // key-down event and chooses it. False when no item matched or the one that did is disabled.
  bool performKeyEquivalent(const Event& event);

 protected:
  Menu() = default;

 private:
  friend class MenuItem;
  bool validate(MenuItem& item);
  bool perform(MenuItem& item);

  std::weak_ptr<MenuDelegate> delegate_;
  std::shared_ptr<const Appearance> appearance_;
  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  Menu* supermenu_ = nullptr;
  bool autoenablesItems_ = true;
};

// Picks the item of a popped-up menu: nobody sits at a headless screen. In a real run the
// logging responder writes the menu to standard error ("Menu: " and its items) and picks none;
// tests install their own. Main thread only.
class MenuResponder {
 public:
  virtual ~MenuResponder() = default;
  // The index of the item to choose; none closes the menu without a choice.
  virtual std::optional<std::size_t> choose(Menu& menu, Point location, const View* inView) = 0;

  // The responder in use (the logging responder unless replaced); null restores the logging one.
  static std::shared_ptr<MenuResponder> current();
  static void setCurrent(std::shared_ptr<MenuResponder> responder);
};

class LoggingMenuResponder final : public MenuResponder {
 public:
  std::optional<std::size_t> choose(Menu& menu, Point location, const View* inView) override;
};

// A responder that hands each menu to a function (for tests).
class CallbackMenuResponder final : public MenuResponder {
 public:
  using Choice = std::function<std::optional<std::size_t>(Menu& menu, Point location, const View* inView)>;
  explicit CallbackMenuResponder(Choice choice) : choice_(std::move(choice)) {}
  std::optional<std::size_t> choose(Menu& menu, Point location, const View* inView) override {
    return choice_ ? choice_(menu, location, inView) : std::nullopt;
  }

 private:
  Choice choice_;
};

// Installs a responder for a scope and restores the previous one afterwards.
class ScopedMenuResponder {
 public:
  explicit ScopedMenuResponder(std::shared_ptr<MenuResponder> responder);
  ~ScopedMenuResponder();
  ScopedMenuResponder(const ScopedMenuResponder&) = delete;
  ScopedMenuResponder& operator=(const ScopedMenuResponder&) = delete;

 private:
  std::shared_ptr<MenuResponder> previous_;
};

}  // namespace platform::appkit
