/*
 * Keeps a tree of menus and turns a choice or a key press into an action sent through the
 * application. Menus share ownership of their items, while the links back up the tree are raw
 * pointers that each insertion, removal and destruction must keep right. A pop-up asks its
 * delegate to update it, validates its items and lets the current MenuResponder choose an index;
 * that path and key equivalents both validate an item again before performing it. The registry of
 * live items and the current responder are process-wide, each behind its own mutex.
 */
#include "platform/appkit/Menu.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <unordered_set>

#include "platform/appkit/Application.h"

namespace platform::appkit {

namespace {

// Matching looks at these four bits only, so any other flag set in an event does not stop a key
// equivalent from matching.
constexpr std::uint64_t kModifierKeys = shiftKeyMask | controlKeyMask | optionKeyMask | commandKeyMask;

// The items alive, so that a sender can be recognised as one.
struct LiveItems {
  std::mutex mutex;
  std::unordered_set<const MenuItem*> items;
};
LiveItems& liveItems() {
  // Never deleted, so an item destroyed during static destruction can still take itself out of the
  // set.
  static auto* items = new LiveItems();
  return *items;
}

}  // namespace

MenuItem::MenuItem() {
  auto& live = liveItems();
  std::lock_guard lock(live.mutex);
  live.items.insert(this);
}

MenuItem::~MenuItem() {
  auto& live = liveItems();
  std::lock_guard lock(live.mutex);
  live.items.erase(this);
}

// Looks the address up before anything is read through it, so a sender of another kind gives null.
// The lock ends on return and the result owns nothing: the caller must keep the item alive.
MenuItem* MenuItem::fromSender(Sender sender) {
  if (!sender) return nullptr;
  auto& live = liveItems();
  std::lock_guard lock(live.mutex);
  const auto* item = static_cast<const MenuItem*>(sender);
  return live.items.count(item) ? const_cast<MenuItem*>(item) : nullptr;
}

std::shared_ptr<MenuItem> MenuItem::make(std::string title, std::string action, std::string keyEquivalent) {
  std::shared_ptr<MenuItem> item(new MenuItem());
  item->title_ = std::move(title);
  item->action_ = std::move(action);
  item->keyEquivalent_ = std::move(keyEquivalent);
  return item;
}

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
  std::shared_ptr<MenuItem> item(new MenuItem());
  item->separator_ = true;
  item->enabled_ = false;
  return item;
}

void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu) {
  // The old submenu is unlinked first. The new one gets this item's menu as its parent, which is
  // null until insertItem sets it.
  if (submenu_) submenu_->supermenu_ = nullptr;
  submenu_ = std::move(submenu);
  if (submenu_) submenu_->supermenu_ = menu_;
}

std::shared_ptr<Menu> Menu::make(std::string title) {
  std::shared_ptr<Menu> menu(new Menu());
  menu->title_ = std::move(title);
  return menu;
}

// Items and submenus can outlive the menu through other owners, so their raw links to it are
// cleared here.
Menu::~Menu() {
  for (const auto& item : items_) {
    item->menu_ = nullptr;
    if (item->submenu_) item->submenu_->supermenu_ = nullptr;
  }
}

void Menu::addItem(std::shared_ptr<MenuItem> item) { insertItem(std::move(item), items_.size()); }

void Menu::insertItem(std::shared_ptr<MenuItem> item, std::size_t index) {
  if (!item) return;
  if (item->menu_) item->menu_->removeItem(item);
  // Clamped only after the removal above, which may have shortened this same list. With A, B, C,
  // adding A again asks for index 3; removal leaves two items, the index becomes 2 and the order
  // is B, C, A.
  index = std::min(index, items_.size());
  item->menu_ = this;
  if (item->submenu_) item->submenu_->supermenu_ = this;
  items_.insert(items_.begin() + static_cast<long>(index), std::move(item));
}

void Menu::removeItem(const std::shared_ptr<MenuItem>& item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  (*it)->menu_ = nullptr;
  if ((*it)->submenu_) (*it)->submenu_->supermenu_ = nullptr;
  items_.erase(it);
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(std::string_view title) const {
  for (const auto& item : items_)
    if (item->title_ == title) return item;
  return nullptr;
}

std::shared_ptr<MenuItem> Menu::itemWithTag(std::int64_t tag) const {
  for (const auto& item : items_)
    if (item->tag_ == tag) return item;
  return nullptr;
}

long Menu::indexOfItem(const MenuItem& item) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == &item) return static_cast<long>(i);
  return -1;
}

// Searches depth first: an item's submenu is searched before the next sibling. An empty action
// matches nothing.
std::shared_ptr<MenuItem> Menu::itemWithAction(std::string_view action) const {
  for (const auto& item : items_) {
    if (!item->action_.empty() && item->action_ == action) return item;
    if (item->submenu_)
      if (auto found = item->submenu_->itemWithAction(action)) return found;
  }
  return nullptr;
}

// Decides whether an item can be performed and, when the menu autoenables, stores the answer in
// the item. Without an action, having a submenu decides. Otherwise a receiver must be found, and
// it has the last word if it implements MenuItemValidation.
bool Menu::validate(MenuItem& item) {
  if (item.separator_) return false;
  if (!autoenablesItems_) return item.enabled_;
  if (item.action_.empty()) {
    item.enabled_ = item.submenu_ != nullptr;
    return item.enabled_;
  }
  auto target = item.target();
  ActionTarget* receiver = Application::shared().targetForAction(item.action_, target.get());
  bool enabled = receiver != nullptr;
  if (receiver)
    if (auto* validation = dynamic_cast<MenuItemValidation*>(receiver)) enabled = validation->validateMenuItem(item);
  item.enabled_ = enabled;
  return enabled;
}

void Menu::update() {
  // A copy: validation may change the menu.
  const auto items = items_;
  for (const auto& item : items) validate(*item);
}

bool Menu::perform(MenuItem& item) {
  if (item.action_.empty()) return false;
  // The action may drop the menu's reference to the item, so this one keeps it alive until
  // sendAction returns. The item must already be owned by a shared_ptr.
  auto keep = item.shared_from_this();
  auto target = item.target();
  return Application::shared().sendAction(item.action_, target.get(), &item);
}

// The index counts hidden items and separators too, so a responder must answer with a position in
// items(), not a visible row.
bool Menu::performActionForItem(std::size_t index) {
  if (index >= items_.size()) return false;
  auto item = items_[index];
  if (item->hidden_ || !validate(*item)) return false;
  return perform(*item);
}

bool Menu::performKeyEquivalent(const Event& event) {
  if (event.type != EventType::keyDown || event.characters.empty()) return false;
  const auto items = items_;
  for (const auto& item : items) {
    if (item->hidden_ || item->separator_) continue;
    if (item->submenu_) {
      if (item->submenu_->performKeyEquivalent(event)) return true;
      // An item with a submenu is never matched by its own key equivalent.
      continue;
    }
    if (item->keyEquivalent_ != event.characters) continue;
    if ((item->keyEquivalentModifierMask_ & kModifierKeys) != (event.modifierFlags & kModifierKeys)) continue;
    // A disabled match ends the search in this menu, but a parent menu sees only false and goes on
    // to its next items.
    if (!validate(*item)) return false;
    return perform(*item);
  }
  return false;
}

bool Menu::popUp(const MenuItem*, Point location, const View* inView) {
  auto keep = shared_from_this();
  // The delegate runs before update() so that items it adds or changes are validated before they
  // are shown.
  if (auto d = delegate()) d->menuNeedsUpdate(*this);
  update();
  const auto index = MenuResponder::current()->choose(*this, location, inView);
  return index && performActionForItem(*index);
}

namespace {

std::mutex responderMutex;
// Callers must hold responderMutex while they use the reference.
std::shared_ptr<MenuResponder>& responderSlot() {
  static std::shared_ptr<MenuResponder> responder;
  return responder;
}

}  // namespace

std::shared_ptr<MenuResponder> MenuResponder::current() {
  std::lock_guard lock(responderMutex);
  auto& slot = responderSlot();
  // Fills an empty slot, so current() never returns null, even after setCurrent(nullptr).
  if (!slot) slot = std::make_shared<LoggingMenuResponder>();
  return slot;
}

void MenuResponder::setCurrent(std::shared_ptr<MenuResponder> responder) {
  std::lock_guard lock(responderMutex);
  responderSlot() = std::move(responder);
}

std::optional<std::size_t> LoggingMenuResponder::choose(Menu& menu, Point, const View*) {
  std::string text = "Menu: " + (menu.title().empty() ? std::string("(untitled)") : menu.title()) + "\n";
  for (const auto& item : menu.items()) {
    if (item->isHidden()) continue;
    if (item->isSeparatorItem()) {
      text += "Menu:   ---\n";
      continue;
    }
    text += "Menu:   " + item->title();
    if (item->state() == ControlStateValue::on) text += " (checked)";
    if (!item->isEnabled()) text += " (disabled)";
    text += "\n";
  }
  text += "Menu: nobody is at the screen to choose; closed\n";
  std::cerr << text << std::flush;
  // No choice makes popUp return false without performing anything.
  return std::nullopt;
}

// The previous responder is saved before the new one is installed. Nested scopes must end in
// reverse order, or an outer one's restore is overwritten by the inner one's.
ScopedMenuResponder::ScopedMenuResponder(std::shared_ptr<MenuResponder> responder)
    : previous_(MenuResponder::current()) {
  MenuResponder::setCurrent(std::move(responder));
}

ScopedMenuResponder::~ScopedMenuResponder() { MenuResponder::setCurrent(std::move(previous_)); }

}  // namespace platform::appkit
