/*
 * Takes over a given window, sets it up as the speaker-notes window and follows it until it
 * closes. setWindow drops the observations of the former window, configures the new one and then
 * registers for its close and resize notifications. A resize re-evaluates the title-bar accessory,
 * and a close clears the window and what was made for it. Methods go through window(), so they do
 * nothing once the window is gone.
 */
#include "app/PresenterControls/RemoteControlWindowManager.h"

#include "app/Browser/WebApp.h"
#include "packages/Common/ViewExtensions.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"

using platform::appkit::Window;

bool isRemoteWindow(const Window& window) { return window.frameAutosaveName() == kRemoteControlWindowFrameName; }

std::shared_ptr<RemoteControlWindowManager> RemoteControlWindowManager::make(std::shared_ptr<Window> window,
                                                                             AccessoryFactory makeAccessory) {
  // The window is set after construction because registerObservers needs weak_from_this(), which
  // is empty inside a constructor; the handlers would then never find the manager.
  std::shared_ptr<RemoteControlWindowManager> manager(new RemoteControlWindowManager(std::move(makeAccessory)));
  manager->setWindow(std::move(window));
  return manager;
}

// A closed window counts as none, even while someone else still keeps it alive.
std::shared_ptr<Window> RemoteControlWindowManager::window() const {
  auto w = window_.lock();
  return w && !w->isClosed() ? w : nullptr;
}

void RemoteControlWindowManager::setWindow(std::shared_ptr<Window> window) {
  WebApp::detail::checkMainThread("RemoteControlWindowManager.window");
  window_ = window;
  // Cleared before the new window is set up, so that a late close of the former window can't wipe
  // the new one's accessory and loading view.
  observations_.clear();
  if (!window) return;
  configureWindow();
  registerObservers();
}

void RemoteControlWindowManager::configureWindow() {
  auto w = window();
  if (!w) return;
  // The saved frame comes before the accessory step below, which decides by the restored width: a
  // popup 600 wide with a saved width of 760 keeps its accessory.
  w->setFrameUsingName(kRemoteControlWindowFrameName);
  w->setFrameAutosaveName(kRemoteControlWindowFrameName);
  w->setCollectionBehavior(windowCollectionBehavior);
  w->setTitle(platform::foundation::localizedString("Speaker Notes"));
  w->setLevel(platform::appkit::floatingWindowLevel);
  // A new accessory for every window; the previous one went with its window.
  titlebarAccessory_ = makeAccessory_ ? makeAccessory_() : nullptr;
  accessoryInTitleBar_ = false;
  if (titlebarAccessory_) {
    // Added whatever the width, then checked at once: at 751 it stays, at 750 or 600 it is taken
    // off again.
    titlebarAccessory_->addToTitleBar(*w);
    accessoryInTitleBar_ = true;
    updateConsumerTitleBarAccessoryView();
  }
  // The call toggles, so it must run only when the full-screen bit is set; otherwise it would send
  // a normal window into full screen.
  if (w->styleMask() & platform::appkit::windowStyleFullScreen) w->toggleFullScreen(this);
  loadingView_ = w->contentView() ? Common::addLoadingSubview(*w->contentView()) : nullptr;
}

void RemoteControlWindowManager::registerObservers() {
  auto w = window();
  if (!w) return;
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<RemoteControlWindowManager> weak = weak_from_this();
  // Passing the window as the sender limits each observation to this window. The callback holds
  // the manager weakly, since the manager owns the observations and a strong pointer would make a
  // cycle that keeps it alive.
  const auto observe = [&](std::string_view name, void (RemoteControlWindowManager::*handler)()) {
    observations_.insert(center.addObserver(platform::foundation::NotificationName(name), w.get(), std::nullopt,
                                            [weak, handler](const platform::foundation::Notification&) {
                                              if (auto self = weak.lock()) ((*self).*handler)();
                                            }));
  };
  observe(platform::appkit::NSWindowWillCloseNotification, &RemoteControlWindowManager::windowWillClose);
  observe(platform::appkit::NSWindowDidResizeNotification,
          &RemoteControlWindowManager::updateConsumerTitleBarAccessoryView);
}

void RemoteControlWindowManager::windowWillClose() {
  // The notification comes before the window is gone, so the weak pointer is reset here and not
  // left to expire; isPresenting() is false from this point on.
  window_.reset();
  titlebarAccessory_.reset();
  accessoryInTitleBar_ = false;
  updateConsumerTitleBarAccessoryView();
  loadingView_.reset();
}

void RemoteControlWindowManager::updateConsumerTitleBarAccessoryView() {
  auto w = window();
  if (!w || !titlebarAccessory_) return;
  const double width = w->frame().size.width;
  // The flag makes this act only when the limit is crossed: going from 751 to 750 removes the
  // accessory once, and going on to 600 does nothing.
  if (!accessoryInTitleBar_ && width > accessoryViewMinimumWindowWidth) {
    titlebarAccessory_->addToTitleBar(*w);
    accessoryInTitleBar_ = true;
  } else if (accessoryInTitleBar_ && width <= accessoryViewMinimumWindowWidth) {
    titlebarAccessory_->removeFromTitleBar();
    accessoryInTitleBar_ = false;
  }
}

void RemoteControlWindowManager::closeWindow() {
  WebApp::detail::checkMainThread("RemoteControlWindowManager.closeWindow()");
  if (auto w = window()) w->performClose(this);
}

void RemoteControlWindowManager::removeLoadingIndicator() {
  if (loadingView_) loadingView_->removeFromSuperview();
}
