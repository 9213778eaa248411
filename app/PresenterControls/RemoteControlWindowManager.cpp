#include "app/PresenterControls/RemoteControlWindowManager.h"

#include "app/Browser/WebApp.h"
#include "packages/Common/ViewExtensions.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"

using platform::appkit::Window;

bool isRemoteWindow(const Window& window) { return window.frameAutosaveName() == kRemoteControlWindowFrameName; }

std::shared_ptr<RemoteControlWindowManager> RemoteControlWindowManager::make(std::shared_ptr<Window> window) {
  std::shared_ptr<RemoteControlWindowManager> manager(new RemoteControlWindowManager());
  manager->setWindow(std::move(window));
  return manager;
}

std::shared_ptr<Window> RemoteControlWindowManager::window() const {
  auto w = window_.lock();
  return w && !w->isClosed() ? w : nullptr;
}

void RemoteControlWindowManager::setWindow(std::shared_ptr<Window> window) {
  WebApp::detail::checkMainThread("RemoteControlWindowManager.window");
  window_ = window;
  observations_.clear();
  if (!window) return;
  configureWindow();
  registerObservers();
}

void RemoteControlWindowManager::configureWindow() {
  auto w = window();
  if (!w) return;
  w->setFrameUsingName(kRemoteControlWindowFrameName);
  w->setFrameAutosaveName(kRemoteControlWindowFrameName);
  w->setCollectionBehavior(windowCollectionBehavior);
  w->setTitle(platform::foundation::localizedString("Speaker Notes"));
  w->setLevel(platform::appkit::floatingWindowLevel);
  if (w->styleMask() & platform::appkit::windowStyleFullScreen) w->toggleFullScreen(this);
  loadingView_ = w->contentView() ? Common::addLoadingSubview(*w->contentView()) : nullptr;
}

void RemoteControlWindowManager::registerObservers() {
  auto w = window();
  if (!w) return;
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<RemoteControlWindowManager> weak = weak_from_this();
  observations_.insert(
      center.addObserver(platform::foundation::NotificationName(platform::appkit::NSWindowWillCloseNotification),
                         w.get(), std::nullopt, [weak](const platform::foundation::Notification&) {
                           if (auto self = weak.lock()) self->windowWillClose();
                         }));
}

void RemoteControlWindowManager::windowWillClose() {
  window_.reset();
  loadingView_.reset();
}

void RemoteControlWindowManager::closeWindow() {
  WebApp::detail::checkMainThread("RemoteControlWindowManager.closeWindow()");
  if (auto w = window()) w->performClose(this);
}

void RemoteControlWindowManager::removeLoadingIndicator() {
  if (loadingView_) loadingView_->removeFromSuperview();
}
