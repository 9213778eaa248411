/*
 * Builds a menu from the model's current values and routes clicks on it back to that model. A
 * click arrives at performAction as a selector string, which picks the handler that moves the
 * slides or flips one of the model's flags. The menu keeps no copy of the model's state: titles,
 * check marks and the enabled state of the slide moves are read from mainWebApp_ each time they
 * are needed. Items can only be made once a shared_ptr owns the menu, because each one takes the
 * menu as its target.
 */
#include "app/PresenterControls/RemoteControlMenu.h"

#include "platform/foundation/Bundle.h"

namespace {

using platform::appkit::ControlStateValue;
using platform::appkit::MenuItem;

// These strings tie an item to its handler: updateMenuItems puts them on items, and
// validateMenuItem, respondsToSelector and performAction compare against them. A new action has to
// be added to both respondsToSelector and performAction, or the two disagree about what the menu
// handles.
constexpr std::string_view kPreviousSlide = "previousSlide:";
constexpr std::string_view kNextSlide = "nextSlide:";
constexpr std::string_view kToggleSlideVisible = "toggleSlideVisible:";
constexpr std::string_view kToggleCameraEnabled = "toggleCameraEnabled:";
constexpr std::string_view kTogglePresenterFullscreen = "togglePresenterFullscreen:";
constexpr std::string_view kToggleGesturesEnabled = "toggleGesturesEnabled:";

std::string localized(std::string_view text) { return platform::foundation::localizedString(text, text); }

}  // namespace

std::shared_ptr<RemoteControlMenu> RemoteControlMenu::make(std::shared_ptr<WebApp::Main> mainWebApp) {
  std::shared_ptr<RemoteControlMenu> menu(new RemoteControlMenu(std::move(mainWebApp)));
  // The delegate and the items are set here and not in the constructor: item() calls
  // shared_from_this(), which throws std::bad_weak_ptr until a shared_ptr owns the object.
  menu->setDelegate(std::static_pointer_cast<platform::appkit::MenuDelegate>(menu));
  menu->updateMenuItems();
  return menu;
}

RemoteControlMenu::RemoteControlMenu(std::shared_ptr<WebApp::Main> mainWebApp) : mainWebApp_(std::move(mainWebApp)) {
  setTitle("Mini Remote");
}

void RemoteControlMenu::menuNeedsUpdate(platform::appkit::Menu&) { updateMenuItems(); }

std::shared_ptr<MenuItem> RemoteControlMenu::item(std::string_view title, std::string_view action) {
  auto item = MenuItem::make(localized(title), std::string(action));
  item->setTarget(std::static_pointer_cast<RemoteControlMenu>(shared_from_this()));
  return item;
}

// Empties the menu and refills it, so calling it again leaves no duplicates. Items made by an
// earlier call are dropped, so no one should hold on to them across an update.
void RemoteControlMenu::updateMenuItems() {
  while (!items().empty()) removeItem(items().back());
  auto& model = *mainWebApp_;
  // With no status, or an empty one, both the line and its separator are left out, so the menu
  // then starts with "Previous Slide".
  if (const auto status = model.slideStatus.get(); status && !status->empty()) {
    addItem(MenuItem::make(*status));
    addItem(MenuItem::separatorItem());
  }
  addItem(item("Previous Slide", kPreviousSlide));
  addItem(item("Next Slide", kNextSlide));
  addItem(MenuItem::separatorItem());
  // The title names what the click will do, not the present state: while slideVisible is true it
  // reads "Hide Slides". The two items further down keep a fixed title and show their state as a
  // check mark instead.
  addItem(item(model.slideVisible.get() ? "Hide Slides" : "Show Slides", kToggleSlideVisible));
  addItem(item(model.cameraEnabled.get() ? "Disable Camera" : "Enable Camera", kToggleCameraEnabled));
  auto fullscreen = item("Presenter Fullscreen", kTogglePresenterFullscreen);
  fullscreen->setState(model.presenterFullscreen.get() ? ControlStateValue::on : ControlStateValue::off);
  addItem(fullscreen);
  auto gestures = item("Big Hands", kToggleGesturesEnabled);
  gestures->setState(model.gesturesEnabled.get() ? ControlStateValue::on : ControlStateValue::off);
  addItem(gestures);
}

// Only the two slide moves depend on the model; any other item, the status line included, gets
// true.
bool RemoteControlMenu::validateMenuItem(MenuItem& item) {
  if (item.action() == kPreviousSlide) return mainWebApp_->hasPreviousSlide.get();
  if (item.action() == kNextSlide) return mainWebApp_->hasNextSlide.get();
  return true;
}

void RemoteControlMenu::previousSlide(platform::appkit::Sender) { mainWebApp_->previousSlide(); }

void RemoteControlMenu::nextSlide(platform::appkit::Sender) { mainWebApp_->nextSlide(); }

// Like the other toggles, this writes only the model; the item's title follows at the next
// updateMenuItems.
void RemoteControlMenu::toggleSlideVisible(platform::appkit::Sender) {
  mainWebApp_->slideVisible = !mainWebApp_->slideVisible.get();
}

void RemoteControlMenu::toggleCameraEnabled(platform::appkit::Sender) {
  mainWebApp_->cameraEnabled = !mainWebApp_->cameraEnabled.get();
}

void RemoteControlMenu::togglePresenterFullscreen(platform::appkit::Sender) {
  mainWebApp_->presenterFullscreen = !mainWebApp_->presenterFullscreen.get();
}

void RemoteControlMenu::toggleGesturesEnabled(platform::appkit::Sender) {
  mainWebApp_->gesturesEnabled = !mainWebApp_->gesturesEnabled.get();
}

bool RemoteControlMenu::respondsToSelector(std::string_view selector) const {
  return selector == kPreviousSlide || selector == kNextSlide || selector == kToggleSlideVisible ||
         selector == kToggleCameraEnabled || selector == kTogglePresenterFullscreen ||
         selector == kToggleGesturesEnabled;
}

// Returns true once a handler has run, even if that handler changed nothing, and false only for a
// selector outside the six that respondsToSelector accepts.
bool RemoteControlMenu::performAction(std::string_view selector, platform::appkit::Sender sender) {
  if (selector == kPreviousSlide) {
    previousSlide(sender);
  } else if (selector == kNextSlide) {
    nextSlide(sender);
  } else if (selector == kToggleSlideVisible) {
    toggleSlideVisible(sender);
  } else if (selector == kToggleCameraEnabled) {
    toggleCameraEnabled(sender);
  } else if (selector == kTogglePresenterFullscreen) {
    togglePresenterFullscreen(sender);
  } else if (selector == kToggleGesturesEnabled) {
    toggleGesturesEnabled(sender);
  } else {
    return false;
  }
  return true;
}
