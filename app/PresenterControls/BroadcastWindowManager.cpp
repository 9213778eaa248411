/*
 * This code shapes one broadcast window and then reacts to its notifications. Creation and
 * setWindow() both configure the window first and then register observers for it; the handlers
 * mostly switch the title bar or rebuild the tracking area, whose enter and exit events come back
 * to the manager. Everything goes through window(), which yields null once the window is gone or
 * closed, so late events do nothing. The suppress default skips the shaping and all window
 * observers except the closing one.
 */
#include "app/PresenterControls/BroadcastWindowManager.h"

#include "app/Extensions/RectExtensions.h"
#include "app/Extensions/WindowExtensions.h"
#include "app/Logger/Logger.h"
#include "app/ScreenShare/PresenterNotifications.h"
#include "packages/Common/NotificationCenterExtensions.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>

namespace {

using platform::appkit::Rect;
using platform::appkit::Window;

// Read afresh on each call, so a changed default takes effect the next time a window is configured
// or observed.
bool suppressBroadcastWindowManagement() {
  return platform::foundation::UserDefaults::standard()->boolForKey(kSuppressBroadcastWindowManagementKey);
}

// The largest rectangle of the ratio inside `rect`, centred in it.
Rect aspectFit(platform::appkit::Size ratio, const Rect& rect) {
  // The smaller scale is the one that fits both ways. For 16:9 in a 1000 by 900 rectangle at the
  // origin, the scales are 62.5 and 100, so the result is 1000 by 562.5, moved up by 168.75 to
  // centre it.
  const double scale = std::min(rect.size.width / ratio.width, rect.size.height / ratio.height);
  const double width = ratio.width * scale, height = ratio.height * scale;
  return {{rect.origin.x + (rect.size.width - width) / 2, rect.origin.y + (rect.size.height - height) / 2},
          {width, height}};
}

std::string text(const Rect& rect) {
  return "(" + WebApp::numberText(rect.origin.x) + ", " + WebApp::numberText(rect.origin.y) + ", " +
         WebApp::numberText(rect.size.width) + ", " + WebApp::numberText(rect.size.height) + ")";
}

}  // namespace

bool isBroadcastWindow(const Window& window) { return window.frameAutosaveName() == kBroadcastWindowFrameName; }

// A factory is needed because configuring and observing use weak_from_this(), which yields nothing
// until a shared_ptr owns the manager; the constructor would be too early.
std::shared_ptr<BroadcastWindowManager> BroadcastWindowManager::make(
    std::shared_ptr<Window> window, Rect defaultFrame, std::function<std::shared_ptr<WebApp::Main>()> mainWebApp) {
  std::shared_ptr<BroadcastWindowManager> manager(new BroadcastWindowManager(defaultFrame, std::move(mainWebApp)));
  manager->window_ = window;
  manager->configureWindow();
  manager->registerObservers();
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  Common::registerHandler(center, PresenterNotifications::enterBroadcastMode, manager->modeObservations_,
                          [ask = manager->mainWebApp_](const platform::foundation::Notification&) {
                            if (auto app = ask ? ask() : nullptr) app->openBroadcastWindow();
                          });
  // The manager owns this observation, so a strong capture would form a cycle and keep it alive
  // for good.
  std::weak_ptr<BroadcastWindowManager> weak = manager;
  Common::registerHandler(center, PresenterNotifications::exitBroadcastMode, manager->modeObservations_,
                          [weak](const platform::foundation::Notification&) {
                            if (auto self = weak.lock()) self->closeWindow();
                          });
  return manager;
}

BroadcastWindowManager::BroadcastWindowManager(Rect defaultFrame,
                                               std::function<std::shared_ptr<WebApp::Main>()> mainWebApp)
    : defaultFrame_(defaultFrame), mainWebApp_(std::move(mainWebApp)) {}

// The content view can outlive the manager, so the tracking area is taken off it here.
BroadcastWindowManager::~BroadcastWindowManager() {
  if (trackingArea_)
    if (auto w = window(); w && w->contentView()) w->contentView()->removeTrackingArea(trackingArea_);
}

// A closed window counts as absent even while someone else still holds it.
std::shared_ptr<Window> BroadcastWindowManager::window() const {
  auto w = window_.lock();
  return w && !w->isClosed() ? w : nullptr;
}

void BroadcastWindowManager::setWindow(std::shared_ptr<Window> window) {
  window_ = window;
  if (!window) return;
  configureWindow();
  registerObservers();
}

void BroadcastWindowManager::setTitlebarHidden(bool hidden) {
  if (auto w = window()) WindowExtensions::setTitlebarHidden(*w, hidden);
}

// Not a pure query: when a frame is stored under the name, asking also applies it to the window.
// Without a window the answer is true.
bool BroadcastWindowManager::broadcastWindowFrameWasNeverSaved() {
  auto w = window();
  return !w || !w->setFrameUsingName(kBroadcastWindowFrameName);
}

void BroadcastWindowManager::configureWindow() {
  auto w = window();
  if (!w || suppressBroadcastWindowManagement()) return;
  // Asked before the autosave name is set, because from then on frame changes are stored under
  // that name and a first run could no longer be told from a later one.
  const bool neverSaved = broadcastWindowFrameWasNeverSaved();
  w->setFrameAutosaveName(kBroadcastWindowFrameName);
  w->setAspectRatio(aspectRatio);
  w->setCollectionBehavior(windowCollectionBehavior);
  w->setMinSize(minimumSize);
  setTitlebarHidden(true);
  w->setStyleMask(windowStyleMask);
  w->setTitle(platform::foundation::localizedString("Broadcast"));
  // With a saved frame, w->frame() is already the restored one. The default frame serves only the
  // first time.
  const Rect base = neverSaved ? defaultFrame_ : w->frame();
  const Rect fitted = aspectFit(aspectRatio, base);
  // Both the target and the current frame must be normal, otherwise the window keeps the frame it
  // has.
  if (RectExtensions::isNormal(fitted) && RectExtensions::isNormal(w->frame())) {
    w->setFrame(fitted, true);
    updateTrackingArea();
    return;
  }
  // At most two lines are logged in the manager's life: the count goes from 0 to 1, then to 2, and
  // after that the test fails. It is not reset for a new window.
  if (nonNormalFrameErrorCount_ <= 1) {
    ++nonNormalFrameErrorCount_;
    Logger().logMessage("Failed to set window frame because of non-normal frame (" +
                            std::to_string(nonNormalFrameErrorCount_) + "): " + text(fitted) + " " + text(w->frame()),
                        LogLevel::error, LoggerTargets(30));
  }
  updateTrackingArea();
}

void BroadcastWindowManager::registerObservers() {
  // Dropping the old observations first keeps a second registration from running the handlers
  // twice.
  windowObservations_.clear();
  auto w = window();
  if (!w) return;
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<BroadcastWindowManager> weak = weak_from_this();
  const auto observe = [&](std::string_view name, void (BroadcastWindowManager::*handler)()) {
    // Passing the window as the sender limits the handlers to its own notifications, not those of
    // other windows.
    windowObservations_.insert(center.addObserver(platform::foundation::NotificationName(name), w.get(), std::nullopt,
                                                  [weak, handler](const platform::foundation::Notification&) {
                                                    if (auto self = weak.lock()) ((*self).*handler)();
                                                  }));
  };
  // Registered even under suppression, so that the manager still forgets a closing window and
  // isPresenting() turns false.
  observe(platform::appkit::NSWindowWillCloseNotification, &BroadcastWindowManager::windowWillClose);
  if (suppressBroadcastWindowManagement()) return;
  observe(platform::appkit::NSWindowDidBecomeKeyNotification, &BroadcastWindowManager::windowDidBecomeKey);
  observe(platform::appkit::NSWindowDidEnterFullScreenNotification, &BroadcastWindowManager::windowDidEnterFullScreen);
  observe(platform::appkit::NSWindowDidExitFullScreenNotification, &BroadcastWindowManager::windowDidExitFullScreen);
  observe(platform::appkit::NSWindowDidResignMainNotification, &BroadcastWindowManager::windowDidResignMain);
  observe(platform::appkit::NSWindowDidResignKeyNotification, &BroadcastWindowManager::windowDidResignKey);
  observe(platform::appkit::NSWindowDidResizeNotification, &BroadcastWindowManager::windowDidResize);
  observe(platform::appkit::NSWindowDidEndLiveResizeNotification, &BroadcastWindowManager::windowDidEndLiveResize);
}

// The area is built from the visible rectangle at this moment, so it must be replaced after each
// resize. The old one is removed first, or both would report the pointer.
void BroadcastWindowManager::updateTrackingArea() {
  auto w = window();
  if (!w || !w->contentView()) return;
  auto* content = w->contentView();
  if (trackingArea_) content->removeTrackingArea(trackingArea_);
  trackingArea_ =
      std::make_shared<platform::appkit::TrackingArea>(content->visibleRect(), trackingAreaOptions, weak_from_this());
  content->addTrackingArea(trackingArea_);
}

void BroadcastWindowManager::closeWindow() {
  WebApp::detail::checkMainThread("BroadcastWindowManager.closeWindow()");
  auto w = window();
  if (!w) return;
  // This has to come before the close: once windowWillClose() has dropped the window,
  // setTitlebarHidden() does nothing.
  setTitlebarHidden(false);
  w->performClose(this);
}

void BroadcastWindowManager::windowDidBecomeKey() {
  auto w = window();
  if (!w) return;
  setTitlebarHidden(true);
  // Assigning replaces the whole mask, so a full-screen window is left with the one it has.
  if (!(w->styleMask() & platform::appkit::windowStyleFullScreen)) w->setStyleMask(windowStyleMask);
}

void BroadcastWindowManager::windowDidEnterFullScreen() { setTitlebarHidden(false); }
void BroadcastWindowManager::windowDidExitFullScreen() { setTitlebarHidden(true); }
void BroadcastWindowManager::windowDidResignMain() { setTitlebarHidden(true); }
void BroadcastWindowManager::windowDidResignKey() { setTitlebarHidden(true); }
void BroadcastWindowManager::windowDidEndLiveResize() { setTitlebarHidden(true); }
void BroadcastWindowManager::windowDidResize() { updateTrackingArea(); }
// Only the window is forgotten. The mode observations remain, so the manager can still ask for a
// new broadcast window and take it through setWindow().
void BroadcastWindowManager::windowWillClose() { window_.reset(); }
// Called through the tracking area, which names this manager as its owner.
void BroadcastWindowManager::mouseEntered(const platform::appkit::Event&) { setTitlebarHidden(false); }
void BroadcastWindowManager::mouseExited(const platform::appkit::Event&) { setTitlebarHidden(true); }
