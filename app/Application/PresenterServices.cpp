#include "app/Application/PresenterServices.h"

#include "app/Application/MainThread.h"
#include "app/Extensions/WindowExtensions.h"
#include "app/ScreenShare/PresenterNotifications.h"
#include "packages/Common/NotificationCenterExtensions.h"
#include "platform/foundation/UserDefaults.h"

std::shared_ptr<platform::appkit::Window> liveWindow(const std::weak_ptr<platform::appkit::Window>& window) {
  auto w = window.lock();
  return w && !w->isClosed() ? w : nullptr;
}

bool isBroadcastWindow(const platform::appkit::Window& window) {
  return window.frameAutosaveName() == kBroadcastWindowFrameName;
}

void setIsBroadcastWindow(platform::appkit::Window& window) { window.setFrameAutosaveName(kBroadcastWindowFrameName); }

BroadcastWindowManager::BroadcastWindowManager(std::shared_ptr<platform::appkit::Window> window,
                                               platform::appkit::Rect defaultFrame)
    : window(window), defaultFrame_(defaultFrame) {
  dispatchPreconditionOnMain("BroadcastWindowManager");
  configureWindow();
  registerObservers();
}

void BroadcastWindowManager::configureWindow() {
  dispatchPreconditionOnMain("BroadcastWindowManager::configureWindow");
  if (platform::foundation::UserDefaults::standard()->boolForKey(kSuppressBroadcastWindowManagement)) return;
  auto w = liveWindow(window);
  if (!w) return;
  if (!w->setFrameUsingName(kBroadcastWindowFrameName)) w->setFrame(defaultFrame_);
  setIsBroadcastWindow(*w);
}

void BroadcastWindowManager::registerObservers() {
  dispatchPreconditionOnMain("BroadcastWindowManager::registerObservers");
  observers_ = {};
  for (const auto& name : {PresenterNotifications::enterBroadcastMode, PresenterNotifications::exitBroadcastMode}) {
    Common::registerHandler(platform::foundation::NotificationCenter::defaultCenter(), name, observers_,
                            [this](const platform::foundation::Notification&) { ++broadcastModeChanges_; });
  }
}

void BroadcastWindowManager::closeWindow() {
  dispatchPreconditionOnMain("BroadcastWindowManager::closeWindow");
  auto w = liveWindow(window);
  if (!w) return;
  WindowExtensions::setTitlebarHidden(*w, false);
  w->performClose(this);
}

void RemoteControlWindowManager::configureWindow() {
  dispatchPreconditionOnMain("RemoteControlWindowManager::configureWindow");
  auto w = liveWindow(window);
  if (!w) return;
  w->setFrameUsingName(kRemoteControlWindowFrameName);
  w->setFrameAutosaveName(kRemoteControlWindowFrameName);
  w->setTitle("Speaker Notes");
  w->setLevel(platform::appkit::floatingWindowLevel);
  w->setCollectionBehavior(platform::appkit::windowCollectionBehaviorCanJoinAllSpaces |
                           platform::appkit::windowCollectionBehaviorFullScreenAuxiliary);
  w->setStyleMask(w->styleMask() & ~platform::appkit::windowStyleFullScreen);
}

void RemoteControlWindowManager::closeWindow() {
  dispatchPreconditionOnMain("RemoteControlWindowManager::closeWindow");
  if (auto w = liveWindow(window)) w->performClose(this);
}
