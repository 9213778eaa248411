/*
 * Puts a button in the system status bar and answers its click with a freshly built menu. The
 * button sends "showMenu:" to performAction, which makes the menu from webApp_ and pops it up.
 */
#include "app/PresenterControls/StatusItemManager.h"

#include "app/PresenterControls/RemoteControlMenu.h"
#include "platform/appkit/Appearance.h"
#include "platform/appkit/Image.h"

std::shared_ptr<StatusItemManager> StatusItemManager::make(std::shared_ptr<WebApp::Main> webApp) {
  return std::shared_ptr<StatusItemManager>(new StatusItemManager(std::move(webApp)));
}

const std::shared_ptr<platform::appkit::StatusItem>& StatusItemManager::statusItem() {
  if (!statusItem_) {
    statusItem_ = platform::appkit::StatusBar::system().statusItem(platform::appkit::StatusBar::squareStatusItemLength);
    const auto& button = statusItem_->button();
    button->setImage(platform::appkit::Image::named(kStatusItemImageName));
    // A weak target, because this manager owns the status item and a strong one would form a
    // cycle.
    button->setTarget(weak_from_this());
    button->setAction("showMenu:");
  }
  return statusItem_;
}

void StatusItemManager::showMenu(platform::appkit::Sender) {
  auto menu = RemoteControlMenu::make(webApp_);
  menu->setAppearance(platform::appkit::Appearance::currentDrawing());
  const auto& button = statusItem()->button();
  const auto bounds = button->bounds();
  // The point is relative to the button: with bounds starting at 0 and 22 high, the menu opens at
  // (-10, 28).
  menu->popUp(nullptr, {-10, bounds.origin.y + bounds.size.height + 6}, button.get());
}

bool StatusItemManager::performAction(std::string_view selector, platform::appkit::Sender sender) {
  if (selector != "showMenu:") return false;
  showMenu(sender);
  return true;
}
