/*
 * Runs the application from launch to termination on the main thread. Construction wires the
 * browser, status item and device manager; launching then offers the move to Applications and
 * looks up the web app's address once, which ends in a request for a root window. The browser's
 * events come back with a web app type, which decides the role of each window, and the end of the
 * main app's loading starts the devices. Termination closes the secondary windows and leaves a
 * detached task to flush logs and analytics before it sets a shared flag.
 */
#include "app/Application/AppDelegate.h"

#include "app/AboutPanel/AboutPanelWindowController.h"
#include "app/AboutPanel/SystemReporter.h"
#include "app/Analytics/Analytics.h"
#include "app/AppBundleMover/TerminateAndLaunch.h"
#include "app/Application/Alerts.h"
#include "app/Application/Application.h"
#include "app/Application/ApplicationExtensions.h"
#include "app/Application/ChangeSubscriptions.h"
#include "app/Application/HostBridgeInterface.h"
#include "app/Application/MainThread.h"
#include "app/Application/OpenedURLs.h"
#include "app/Application/SystemReportSources.h"
#include "app/Browser/Browser.h"
#include "app/Configuration/Configuration.h"
#include "app/Configuration/URLHelper.h"
#include "app/DeviceManager/LoggerAdapters.h"
#include "app/Extensions/URLExtensions.h"
#include "app/Extensions/WindowExtensions.h"
#include "app/InterprocessMessage/InterprocessMessage.h"
#include "app/Logger/LogFilePacker.h"
#include "app/Logger/Logger.h"
#include "app/PerformanceMenu/BalancedMode.h"
#include "app/Updater/ConfigurationFeedAddress.h"
#include "packages/Common/BaseError.h"
#include "packages/Common/NotificationCenterExtensions.h"
#include "packages/Common/ViewExtensions.h"
#include "platform/appkit/Alert.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Spawn.h"
#include "platform/concurrency/Timer.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using platform::concurrency::MainLoop;
using platform::concurrency::Task;

constexpr const char* kURLOverride = "URLOverride";

platform::concurrency::Executor mainQueue() { return MainLoop::main().executor(); }

// The browser is passed as a shared pointer so that the coroutine's frame keeps it alive while
// suspended. The caller's queue only starts the coroutine; the browser's own work runs on the
// browser's executor. The next three helpers follow the same pattern.
Task<void> browserWillNavigate(std::shared_ptr<Browser> browser, CEFBrowser::WebAppType type) {
  co_await platform::concurrency::onExecutor(browser->executor(), browser->browserWillNavigate(type));
}

Task<void> browserLoadingFailed(std::shared_ptr<Browser> browser, CEFBrowser::Error error) {
  co_await platform::concurrency::onExecutor(browser->executor(), browser->browserLoadingFailed(std::move(error)));
}

Task<void> startDevices(std::shared_ptr<DeviceManager> deviceManager) {
  co_await platform::concurrency::onExecutor(deviceManager->executor(), deviceManager->startDevices());
}

Task<void> stopDevices(std::shared_ptr<DeviceManager> deviceManager) {
  co_await platform::concurrency::onExecutor(deviceManager->executor(), deviceManager->stopDevices());
}

// The detached part of the termination clean-up; `ended` is set and the main loop woken at its
// end, whatever happened.
Task<void> finishTermination(std::shared_ptr<std::atomic<bool>> ended, platform::concurrency::Clock* clock) {
  // The destructor runs on each way out of the coroutine, an exception from a co_await included,
  // so a waiter is not left hanging. The store comes before the empty post: the post only wakes
  // the loop, which must find the flag already true when it looks.
  struct Ended {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Ended() {
      flag->store(true);
      MainLoop::main().post([] {});
    }
  } end{ended};
  auto& logger = Logger();
  // Each step is awaited before the next begins, so "Shutdown complete" is logged only once the
  // flushes, the analytics shutdown and the uploads have all returned.
  co_await platform::concurrency::onExecutor(logger.executor(), logger.flushAndLogThrottledErrors());
  co_await platform::concurrency::onExecutor(logger.executor(), logger.flushAndLogThrottledMessages());
  auto analytics = Analytics::shared();
  co_await platform::concurrency::onExecutor(analytics->executor(), analytics->prepareForShutdown());
  // The shutdown batch's upload; the entry point's wait bounds it.
  co_await analytics->waitForUploads();
  Logger().logMessage("Shutdown complete", LogLevel::info);
  // The flag is set only after this pause. The clock comes from the services, so a substitute can
  // control how long the pause really takes.
  co_await platform::concurrency::sleepFor(*clock, std::chrono::milliseconds(500));
}

void logFailure(const std::exception_ptr& error, const char* prefix) {
  Logger().logError(error, std::string(prefix), LogLevel::fault);
}

// The URL as logs write it: its text with secret values redacted, or "unavailable URL".
std::string urlText(const std::optional<platform::foundation::Url>& url) {
  return url ? URLExtensions::redactedForLogging(url->string()) : "unavailable URL";
}

std::string typeName(CEFBrowser::WebAppType type) { return std::string(CEFBrowser::caseName(type)); }

// "URLOverride" holds a text that forms a URL.
bool hasValidURLOverride() {
  // A missing key and a text that does not parse both give false. The handlers for external pages
  // use this to decide whether such a page may stand in for the main app.
  const auto text = platform::foundation::UserDefaults::standard()->stringForKey(kURLOverride);
  return text && platform::foundation::Url::parse(*text).has_value();
}

// The platform's alert for an error: its localized description as the message.
platform::appkit::Alert alertForError(const std::exception_ptr& error) {
  platform::appkit::Alert alert;
  alert.messageText = Common::localizedDescription(error);
  return alert;
}

void bringForward(platform::appkit::Window& window) { window.makeKeyAndOrderFront(); }

// A frame as the platform writes a rectangle: "(x, y, width, height)", each with its decimals.
std::string frameText(const platform::appkit::Rect& frame) {
  auto number = [](double value) {
    // std::to_string writes six decimals, so 100 becomes "100.000000". Stripping the zeros at the
    // end leaves "100.", and one zero is put back to give "100.0"; 1280.5 ends as "1280.5". The
    // decimal point stops the stripping, so the zeros of 100 itself survive.
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) text.push_back('0');
    return text;
  };
  return "(" + number(frame.origin.x) + ", " + number(frame.origin.y) + ", " + number(frame.size.width) + ", " +
         number(frame.size.height) + ")";
}

// The update driver's settings: the feed address of the configuration, and the framework
// relaunches through the application's own mechanism.
Updater::Options updaterOptions() {
  // This check covers the constructor as well, which has none of its own: its initializer list
  // calls this function before the body runs.
  dispatchPreconditionOnMain("AppDelegate");
  Updater::Options options;
  options.feedAddress = std::make_shared<ConfigurationFeedAddress>();
  options.framework.relaunch = [](const std::filesystem::path& bundle) {
    terminateAndLaunchApp(Application::shared(), bundle);
  };
  return options;
}

}  // namespace

// The clock and the title bar accessory factory are used further down but not assigned here, so
// they keep the defaults that Services gives them.
AppDelegate::Services AppDelegate::Services::standard() {
  Services services;
  services.makeDeviceManager = [](std::shared_ptr<WebApp::Main> webApp) -> std::shared_ptr<DeviceManager> {
    return DeviceManager::make(std::move(webApp));
  };
  services.moveToApplicationsFolder = [](std::weak_ptr<AppBundleMoverDelegate> delegate) {
    // The mover is a temporary that lives until presentAlert returns. An exception from it passes
    // through this function to moveToApplicationsFolderCheck, which sorts it.
    AppBundleMover("velto", std::move(delegate)).presentAlert();
  };
  services.onboardingWindow = [] { return OnboardingViewController::sharedWindow(); };
  services.isBenignAppBundleMoverError = [](const std::exception_ptr& error) {
    // The leading :: picks the free function. The plain name would find the member of Services
    // that is being assigned.
    return ::isBenignAppBundleMoverError(error);
  };
  return services;
}

// The order follows the dependencies: the browser comes first because its main web app is handed
// to analytics, the status item and the device manager, and the report sources come last because
// they take both browser and device manager. Nothing here registers this object as a delegate,
// since weak_from_this() stays empty until a shared pointer owns it; that waits for
// applicationWillFinishLaunching.
AppDelegate::AppDelegate(Services services)
    : updater(std::make_unique<Updater>(updaterOptions())), services_(std::move(services)) {
  SystemReporter::logAppInfoLaunchSummary();
  Configuration::logSummary();
  // The handler captures nothing, so the shared messenger can keep it beyond the life of this
  // object.
  InterprocessMessenger::sharedMessenger()->setErrorHandler(
      [](std::shared_ptr<InterprocessMessage>, const Common::PlatformError& error) {
        Logger().logError(error, "Failed to handle IPC message", LogLevel::error);
      });
  browser_ = Browser::make();
  Analytics::shared()->setWebApp(browser_->mainWebApp());
  statusItemManager_ = StatusItemManager::make(browser_->mainWebApp());
  statusItemManager_->statusItem();
  // The camera host's and the Stream Deck's loggers write to the process logger before either exists.
  installLoggerAdapters();
  deviceManager_ = services_.makeDeviceManager(browser_->mainWebApp());
  SystemReporter::setInfoSources(std::make_shared<SystemReportSources>(browser_, deviceManager_));
}

// Made on the first call and reused afterwards. There is no lock around the test and the creation,
// so they rely on the main-thread check above them.
std::shared_ptr<ScreenSharePickerManager> AppDelegate::screenSharePickerManager() {
  dispatchPreconditionOnMain("AppDelegate::screenSharePickerManager");
  if (!screenSharePickerManager_) screenSharePickerManager_ = std::make_shared<ScreenSharePickerManager>();
  return screenSharePickerManager_;
}

// Made on first use. The reference is to the member itself, so a caller that may outlive this
// object must copy the shared pointer.
const std::shared_ptr<AboutPanelWindowController>& AppDelegate::aboutPanelController() {
  dispatchPreconditionOnMain("AppDelegate::aboutPanelController");
  if (!aboutPanelController_) aboutPanelController_ = std::make_shared<AboutPanelWindowController>();
  return aboutPanelController_;
}

// ---- Launch ----

void AppDelegate::applicationWillFinishLaunching(platform::appkit::Application&) {
  dispatchPreconditionOnMain("AppDelegate::applicationWillFinishLaunching");
  // The device manager's delegate is this object, once it is held by its owner.
  deviceManager_->setDelegate(weak_from_this());
  // Registered before launching finishes, so that a URL which started the application reaches the
  // handler too. The weak pointer serves only as a test of life: once the delegate is gone, an
  // event is dropped and its reply left as it was.
  platform::foundation::AppleEventManager::shared().setEventHandler(
      [weak = weak_from_this()](const platform::foundation::AppleEventDescriptor& event,
                                platform::foundation::AppleEventDescriptor& reply) {
        if (weak.lock()) OpenedURLs::handleInternetAppleEvent(event, reply);
      },
      platform::foundation::kInternetEventClass, platform::foundation::kAEGetURL);
  // The returned container is a temporary that lives until the loop ends, so its elements can be
  // moved into the delegate's own collection, which then owns them.
  for (auto& subscription : ChangeSubscriptions::subscribeToChangeEvents(weak_from_this(), browser_->mainWebApp()))
    subscriptions.insert(std::move(subscription));
}

void AppDelegate::applicationDidFinishLaunching(platform::appkit::Application&) {
  dispatchPreconditionOnMain("AppDelegate::applicationDidFinishLaunching");
  Analytics::shared()->logEvent("finished_launch");

  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  // The delegate owns the subscriptions, so handlers that held it strongly would form a cycle and
  // keep it alive. Each handler locks the weak pointer and does nothing when that fails.
  const auto weak = weak_from_this();
  Common::registerHandler(center, std::string(platform::appkit::NSWindowDidResizeNotification), subscriptions,
                          [weak](const platform::foundation::Notification& n) {
                            if (auto self = weak.lock()) self->windowDidResize(n);
                          });
  Common::registerHandler(center, std::string(platform::appkit::NSWindowWillCloseNotification), subscriptions,
                          [weak](const platform::foundation::Notification& n) {
                            if (auto self = weak.lock()) self->windowWillClose(n);
                          });
  // A getter is passed instead of the manager, so the manager is not created until the getter is
  // first called. It gives null once the delegate is gone.
  observeScreenSharePickerRequests(center, subscriptions, [weak]() -> std::shared_ptr<ScreenSharePickerManager> {
    auto self = weak.lock();
    return self ? self->screenSharePickerManager() : nullptr;
  });

  Logger().logMessage("Starting app bundle mover.", LogLevel::info);
  // This runs to its end before the web app is launched, and it keeps the mover's exceptions to
  // itself, so a declined or failed move still leads to launchWebApp.
  moveToApplicationsFolderCheck();
  launchWebApp();
}

// An error classed as benign is logged at info level and ends the check quietly. Other errors are
// logged as errors and shown in a modal alert, which holds up the launch until it is dismissed.
// Neither kind is passed on to the caller.
void AppDelegate::moveToApplicationsFolderCheck() {
  try {
    services_.moveToApplicationsFolder(weak_from_this());
  } catch (...) {
    const auto error = std::current_exception();
    if (services_.isBenignAppBundleMoverError(error)) {
      Logger().logMessage("App bundle mover cancelled: " + Common::localizedDescription(error), LogLevel::info);
      return;
    }
    Logger().logError(error, std::string("Failed to move app bundle"), LogLevel::error);
    platform::appkit::Alert alert;
    alert.messageText = "Failed to move velto to Applications folder.";
    alert.informativeText = Common::localizedDescription(error);
    alert.runModal();
  }
}

// Writes the choice to the log; nothing here acts on it.
void AppDelegate::userSelected(const AppBundleMover::Action& action) {
  dispatchPreconditionOnMain("AppDelegate::userSelected");
  Logger().logMessage("App bundle mover selection: " + action.description(), LogLevel::info);
}

void AppDelegate::onboardingViewControllerFinished(OnboardingViewController&) {
  // Posted so that the controller's callback has returned before its window is ordered out. The
  // delegate may be gone by then, hence the weak pointer. launchWebApp only logs if the launch has
  // already begun.
  MainLoop::main().post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (self->services_.onboardingWindow) {
      if (auto window = self->services_.onboardingWindow()) window->orderOut();
    }
    self->launchWebApp();
  });
}

void AppDelegate::onboardingViewControllerQuit(OnboardingViewController&) {
  MainLoop::main().post([weak = weak_from_this()] {
    if (auto self = weak.lock()) Application::shared().terminate(self.get());
  });
}

void AppDelegate::onboardingViewControllerRelaunch(OnboardingViewController&) {
  MainLoop::main().post([] { Alerts::onboardingRelaunch(); });
}

void AppDelegate::launchWebApp() {
  dispatchPreconditionOnMain("AppDelegate::launchWebApp");
  if (!webAppNotLaunched) {
    Logger().logMessage("Not launching main web app because it was already launched.", LogLevel::info);
    return;
  }
  // Marked at once: a second launch while the lookup runs must not make a second window. A
  // failed lookup quits.
  webAppNotLaunched = false;
  // shared_from_this() needs the delegate to be owned by a shared pointer already, and throws
  // otherwise.
  platform::concurrency::spawn(mainQueue(), &AppDelegate::launch, shared_from_this());
}

// Static, with the delegate as a parameter: the parameter is stored in the coroutine's frame, so
// the object outlives each suspension. An implicit this pointer would not keep it alive.
Task<void> AppDelegate::launch(std::shared_ptr<AppDelegate> self) {
  std::optional<platform::foundation::Url> url;
  // Carries the exception out of the handler, so that it can be logged and then shared with the
  // alert, which runs later than this coroutine.
  std::exception_ptr failure;
  try {
    url = co_await Configuration::URLHelper::defaultWebAppURL();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logFailure(failure, "Failed to launch web app");
    // Posted so that the alert's modal loop does not run inside the coroutine. "Quit" is the only
    // button, and terminate follows the alert whatever it returns.
    MainLoop::main().post([failure] {
      auto alert = alertForError(failure);
      alert.addButton("Quit");
      alert.runModal();
      Application::shared().terminate(nullptr);
    });
    co_return;
  }
  // The state of windows, camera and capabilities is sent before the window is asked for. The two
  // device manager updates are awaited, so openWindow is not posted until both have finished.
  self->updateCorvelWithAppWindows();
  auto deviceManager = self->deviceManager_;
  co_await platform::concurrency::onExecutor(deviceManager->executor(), deviceManager->updateCorvelWithVirtualCamera());
  co_await platform::concurrency::onExecutor(deviceManager->executor(),
                                             deviceManager->updateCorvelWithAppCapabilities());
  Logger().logMessage("Launching web app: " + URLExtensions::redactedForLogging(url->string()), LogLevel::info);
  // The address is copied into the closure because the coroutine's frame, which holds the
  // optional, may be gone when the posted call runs.
  MainLoop::main().post([self, url = *url] { self->openWindow(url); });
}

// Only asks the host for a root window. No window is returned here: handleCreationInfo configures
// it when the creation is reported, by its web app type.
void AppDelegate::openWindow(const platform::foundation::Url& url) {
  dispatchPreconditionOnMain("AppDelegate::openWindow");
  Logger().logMessage("Creating CEF root window.", LogLevel::info);
  HostBridge::CEFRootWindowConfig config;
  config.url = url.string();
  config.showControls = platform::foundation::UserDefaults::standard()->boolForKey("ShowCEFControls");
  HostBridgeInterface::current()->createRootWindow(std::move(config));
}

// The counterpart of cleanup: the messenger's receiver is marked ready and the devices are started
// here, and both are undone there. The start is spawned, so this returns before the devices are
// up.
void AppDelegate::finishSetupAfterMainAppLoadingCompletes() {
  dispatchPreconditionOnMain("AppDelegate::finishSetupAfterMainAppLoadingCompletes");
  hideMainAppWindowLoadingView();
  InterprocessMessenger::sharedMessenger()->setReceiverProcessIsReady(true);
  Analytics::shared()->logEvent("finished_load");
  Logger().logMessage("Finished main app setup.", LogLevel::info);
  platform::concurrency::spawn(mainQueue(), &startDevices, deviceManager_);
}

// ---- Termination ----

platform::appkit::TerminateReply AppDelegate::applicationShouldTerminate(platform::appkit::Application&) {
  // Termination is not delayed or refused here; the work of shutting down waits for
  // applicationWillTerminate.
  return platform::appkit::TerminateReply::terminateNow;
}

void AppDelegate::applicationWillTerminate(platform::appkit::Application&) {
  dispatchPreconditionOnMain("AppDelegate::applicationWillTerminate");
  // The device stop that cleanup spawns and the finishing task below are both started here without
  // being awaited. The ended flag reports the finishing task alone.
  cleanup();
  deviceManager_->stopStreamDeckManager();
  // Started on the main loop, which the entry point runs until the task has ended, so that its
  // frame is gone before the process's statics go; its work hops to the logger and analytics.
  platform::concurrency::spawn(mainQueue(), &finishTermination, terminationEnded_, services_.clock);
}

// The receiver is marked as not ready before anything is taken down. The window managers are
// closed but kept, so later calls still find them, and passing null takes the accessory off the
// title bar.
void AppDelegate::cleanup() {
  dispatchPreconditionOnMain("AppDelegate::cleanup");
  InterprocessMessenger::sharedMessenger()->setReceiverProcessIsReady(false);
  platform::concurrency::spawn(mainQueue(), &stopDevices, deviceManager_);
  if (broadcastWindowManager) broadcastWindowManager->closeWindow();
  if (remoteControlWindowManager) remoteControlWindowManager->closeWindow();
  setCameraExtensionTitleBarAccessoryViewController(nullptr);
}

// ---- Windows ----

void AppDelegate::showMainAppWindowLoadingView() {
  dispatchPreconditionOnMain("AppDelegate::showMainAppWindowLoadingView");
  auto window = mainAppWindow(Application::shared());
  // Null when there is no main window. handleLoadInfo also reads this member, as the sign that an
  // overriding page is still in its first load.
  mainAppLoadingView = window ? Common::addLoadingSubview(*window->contentView()) : nullptr;
}

void AppDelegate::hideMainAppWindowLoadingView() {
  dispatchPreconditionOnMain("AppDelegate::hideMainAppWindowLoadingView");
  if (mainAppLoadingView) mainAppLoadingView->removeFromSuperview();
  // Clearing the pointer makes a second call harmless, and keeps a later load of an overriding
  // page from running the setup again.
  mainAppLoadingView.reset();
}

void AppDelegate::windowDidResize(const platform::foundation::Notification& notification) {
  dispatchPreconditionOnMain("AppDelegate::windowDidResize");
  const auto* window = notification.objectAs<std::shared_ptr<platform::appkit::Window>>();
  // The observer is registered by notification name alone, so it hears of other windows too. A
  // missing object, a null window or another autosave name ends the call, and only the main window
  // gets its minimum size and title updated.
  if (!window || !*window || (*window)->frameAutosaveName() != kCEFFrameAutosaveName) return;
  WindowExtensions::setDefaultWindowMinSize(**window);
  WindowExtensions::updateTitleVisibility(**window);
}

// Closing the main window closes the broadcast window as well, but not the remote control window.
// Closing the broadcast window brings the main one forward and, if it was set to hide, gives it
// back its stored collection behavior. Other windows are only logged.
void AppDelegate::windowWillClose(const platform::foundation::Notification& notification) {
  dispatchPreconditionOnMain("AppDelegate::windowWillClose");
  const auto* object = notification.objectAs<std::shared_ptr<platform::appkit::Window>>();
  if (!object || !*object) return;
  const auto& window = *object;
  auto main = mainAppWindow(Application::shared());
  if (window->frameAutosaveName() == kCEFFrameAutosaveName) {
    if (broadcastWindowManager) broadcastWindowManager->closeWindow();
    return;
  }
  if (isBroadcastWindow(*window)) {
    if (main) {
      bringForward(*main);
      if (platform::foundation::UserDefaults::standard()->boolForKey("HideMainWindowInBroadcastMode"))
        main->setCollectionBehavior(collectionBehaviorTemporaryStorage);
    }
    Logger().logMessage("Closing broadcast window.", LogLevel::info);
    return;
  }
  Logger().logMessage("Closing window.", LogLevel::info);
}

void AppDelegate::configureAsBroadcastWindow(const std::shared_ptr<platform::appkit::Window>& window) {
  dispatchPreconditionOnMain("AppDelegate::configureAsBroadcastWindow");
  auto& manager = broadcastWindowManagerWithWindow(window);
  if (auto w = manager.window()) bringForward(*w);
  if (!platform::foundation::UserDefaults::standard()->boolForKey("HideMainWindowInBroadcastMode")) return;
  auto main = mainAppWindow(Application::shared());
  if (!main) return;
  main->orderOut();
  // Stored before it is overwritten on the next line, because windowWillClose restores the main
  // window from this member when the broadcast window closes.
  collectionBehaviorTemporaryStorage = main->collectionBehavior();
  main->setCollectionBehavior(platform::appkit::windowCollectionBehaviorFullScreenNone);
}

// There is one manager at most. A later window is handed to the existing manager, so the frame
// below is worked out only when the manager is first made.
BroadcastWindowManager& AppDelegate::broadcastWindowManagerWithWindow(
    const std::shared_ptr<platform::appkit::Window>& window) {
  dispatchPreconditionOnMain("AppDelegate::broadcastWindowManager");
  if (broadcastWindowManager) {
    broadcastWindowManager->setWindow(window);
    return *broadcastWindowManager;
  }
  auto main = mainAppWindow(Application::shared());
  // The broadcast window starts with the main window's frame. Without a main window it starts at
  // (100, 100) with the default minimum size, and the log line then begins its frame with "(100.0,
  // 100.0".
  const platform::appkit::Rect frame =
      main ? main->frame() : platform::appkit::Rect{{100, 100}, WindowExtensions::defaultWindowMinSize()};
  Logger().logMessage("Creating broadcast window with frame " + frameText(frame) + ".", LogLevel::info);
  // The manager gets a getter that holds the browser weakly, so it does not prolong the browser's
  // life and receives null once the browser is gone.
  broadcastWindowManager = BroadcastWindowManager::make(window, frame, [browser = std::weak_ptr<Browser>(browser_)] {
    auto b = browser.lock();
    return b ? b->mainWebApp() : nullptr;
  });
  return *broadcastWindowManager;
}

void AppDelegate::configureAsRemoteControlWindow(const std::shared_ptr<platform::appkit::Window>& window) {
  dispatchPreconditionOnMain("AppDelegate::configureAsRemoteControlWindow");
  auto& manager = remoteControlWindowManagerWithWindow(window);
  if (auto w = manager.window()) bringForward(*w);
}

// Reuses its manager as the broadcast version does, but needs no frame. It passes on the accessory
// factory itself, not the accessory that sits on the main window.
RemoteControlWindowManager& AppDelegate::remoteControlWindowManagerWithWindow(
    const std::shared_ptr<platform::appkit::Window>& window) {
  dispatchPreconditionOnMain("AppDelegate::remoteControlWindowManager");
  if (remoteControlWindowManager) {
    remoteControlWindowManager->setWindow(window);
  } else {
    remoteControlWindowManager =
        RemoteControlWindowManager::make(window, services_.makeCameraExtensionTitleBarAccessory);
  }
  return *remoteControlWindowManager;
}

void AppDelegate::setCameraExtensionTitleBarAccessoryViewController(
    std::shared_ptr<CameraExtensionTitleBarAccessory> accessory) {
  dispatchPreconditionOnMain("AppDelegate::cameraExtensionTitleBarAccessoryViewController");
  // The new value is stored first and the old one kept for comparison. Setting the same accessory
  // again neither removes nor adds it, null only removes, and without a main window the accessory
  // is stored but not attached by this call.
  auto previous = std::exchange(cameraExtensionTitleBarAccessoryViewController_, accessory);
  if (previous && previous != accessory) previous->removeFromTitleBar();
  if (!accessory || accessory == previous) return;
  if (auto main = mainAppWindow(Application::shared())) accessory->addToTitleBar(*main);
}

void AppDelegate::setupWithCorvelBridgeInitialized() {
  dispatchPreconditionOnMain("AppDelegate::setupWithCorvelBridgeInitialized");
  // An accessory that already exists is kept, so a repeated initialization of the bridge does not
  // make a second one. Without a factory there is nothing to add.
  if (cameraExtensionTitleBarAccessoryViewController_ || !services_.makeCameraExtensionTitleBarAccessory) return;
  setCameraExtensionTitleBarAccessoryViewController(services_.makeCameraExtensionTitleBarAccessory());
}

// No main window counts as not floating, which lets launch report the window state before it has
// asked for a window.
bool AppDelegate::mainAppWindowIsFloating() const {
  auto main = mainAppWindow(Application::shared());
  return main && main->level() == platform::appkit::floatingWindowLevel;
}

void AppDelegate::updateCorvelWithAppWindows() {
  dispatchPreconditionOnMain("AppDelegate::updateCorvelWithAppWindows");
  Logger().logMessage("Updating web app with app windows.", LogLevel::info);
  HostBridgeInterface::current()->updateAppWindows(mainAppWindowIsFloating());
}

// Closing the window does not discard the manager, so a manager that exists is not proof of an
// open window; isPresenting decides. The remote control version works the same way.
bool AppDelegate::broadcastWindowIsOpen() const {
  return broadcastWindowManager && broadcastWindowManager->isPresenting();
}

void AppDelegate::closeBroadcastWindow() {
  if (broadcastWindowManager) broadcastWindowManager->closeWindow();
}

bool AppDelegate::remoteControlWindowIsOpen() const {
  return remoteControlWindowManager && remoteControlWindowManager->isPresenting();
}

void AppDelegate::closeRemoteControlWindow() {
  if (remoteControlWindowManager) remoteControlWindowManager->closeWindow();
}

void AppDelegate::resizeMainAppWindow(platform::appkit::Size size) {
  dispatchPreconditionOnMain("AppDelegate::resizeMainAppWindow");
  auto window = mainAppWindow(Application::shared());
  if (!window) {
    Logger().logMessage("Failed to get main app window.", LogLevel::error);
    return;
  }
  // The current frame is the starting point so that the origin stays put: a window at (100, 200)
  // sized 800 by 600, given 1024 by 768, keeps (100, 200) and changes only its size.
  auto frame = window->frame();
  frame.size = size;
  window->setFrame(frame, true);
}

// ---- The bridge's calls ----

void AppDelegate::setWebAppSupportViewIsHidden(bool hidden) {
  dispatchPreconditionOnMain("AppDelegate::webAppSupportViewIsHidden");
  webAppSupportViewIsHidden_.send(hidden);
}

void AppDelegate::showRelaunchRequestAlert() { Alerts::showRelaunchRequestAlert(); }

void AppDelegate::showRebootRequestAlert() { Alerts::showRebootRequestAlert(); }

void AppDelegate::deviceManagerRequestsReboot(DeviceManager&) {
  // The member is passed by reference, so the function can clear it and later requests from the
  // device manager return without an alert.
  Alerts::deviceManagerRequestsReboot(rebootAlertNotShown);
}

// ---- Browser events ----

void AppDelegate::browserWasCreated(const Common::Result<CEFBrowser::CreationInfo>& result) {
  dispatchPreconditionOnMain("AppDelegate::browserWasCreated");
  if (result.isFailure()) return logFailure(result.error(), "Failed to create browser");
  handleCreationInfo(result.get());
}

// The web app type chooses the window's role. If a broadcast or remote control manager already has
// a window, that one comes forward and the new window is not configured. The switch has no default
// label, so a compiler can warn when a type is added without a case.
void AppDelegate::handleCreationInfo(const CEFBrowser::CreationInfo& info) {
  const std::string type = typeName(info.webAppType);
  const std::string url = urlText(info.url);
  Logger().logMessage("Handling creation of window for " + type + " web app at " + url + ".", LogLevel::info);
  auto unexpected = [&] {
    Logger().logMessage("Unexpected window creation for " + type + " web app at " + url + ".", LogLevel::error);
  };
  auto& app = Application::shared();
  switch (info.webAppType) {
    case CEFBrowser::WebAppType::external:
      // With a valid override, the first external window becomes the main window. A second one
      // finds a main window already there and is logged as unexpected, as is an external window
      // without an override.
      if (hasValidURLOverride() && !mainAppWindow(app)) {
        Logger().logMessage("Configuring window as main app window with override.", LogLevel::info);
        // The window is set up first because showMainAppWindowLoadingView looks the main window up
        // again, and makes no loading view if it finds none. The velto case below keeps the same
        // order.
        WindowExtensions::setupAsMainAppWindow(*info.window);
        showMainAppWindowLoadingView();
      } else {
        unexpected();
      }
      break;
    case CEFBrowser::WebAppType::miniRemote:
      if (remoteControlWindowManager) {
        // A manager can exist without a window, so both are tested. When the window is missing,
        // control goes on to the configuration below, which hands the new window to that manager.
        if (auto existing = remoteControlWindowManager->window()) {
          bringForward(*existing);
          break;
        }
      }
      Logger().logMessage("Configuring window as remote control window.", LogLevel::info);
      configureAsRemoteControlWindow(info.window);
      break;
    case CEFBrowser::WebAppType::velto:
      Logger().logMessage("Configuring window as main app window.", LogLevel::info);
      WindowExtensions::setupAsMainAppWindow(*info.window);
      showMainAppWindowLoadingView();
      break;
    case CEFBrowser::WebAppType::broadcast:
      if (broadcastWindowManager) {
        if (auto existing = broadcastWindowManager->window()) {
          Logger().logMessage("Activating existing broadcast window.", LogLevel::info);
          bringForward(*existing);
          break;
        }
      }
      Logger().logMessage("Configuring window as broadcast window.", LogLevel::info);
      configureAsBroadcastWindow(info.window);
      break;
    case CEFBrowser::WebAppType::prompt:
      unexpected();
      break;
    case CEFBrowser::WebAppType::corvelAPITester:
      break;
  }
}

void AppDelegate::browserDidStartBrowsing(const Common::Result<CEFBrowser::WebAppType>& result) {
  dispatchPreconditionOnMain("AppDelegate::browserDidStartBrowsing");
  if (result.isFailure()) return logFailure(result.error(), "Browser failed starting browsing");
  // Spawned, so this handler returns without waiting for the browser to deal with the navigation.
  platform::concurrency::spawn(mainQueue(), &browserWillNavigate, browser_, result.get());
}

void AppDelegate::browserDidFinishLoading(const Common::Result<CEFBrowser::LoadInfo>& result) {
  dispatchPreconditionOnMain("AppDelegate::browserDidFinishLoading");
  if (result.isSuccess()) return handleLoadInfo(result.get());
  // Rethrowing is how the stored exception's type is found. A CEFBrowser::Error is passed on to
  // the browser, and anything else is only logged. The helper takes the error by value, since the
  // reference caught here ends with the handler.
  try {
    std::rethrow_exception(result.error());
  } catch (const CEFBrowser::Error& error) {
    platform::concurrency::spawn(mainQueue(), &browserLoadingFailed, browser_, error);
  } catch (...) {
    logFailure(result.error(), "Browser failed loading web app");
  }
}

void AppDelegate::handleLoadInfo(const CEFBrowser::LoadInfo& info) {
  const std::string type = typeName(info.webAppType);
  const std::string url = urlText(info.url);
  Logger().logMessage("Handling finished loading of " + type + " web app at " + url + ".", LogLevel::info);
  switch (info.webAppType) {
    case CEFBrowser::WebAppType::external:
      // The loading view exists from the main window's setup until its first load has finished.
      // The test therefore skips external pages that are not the main app and later loads of the
      // one that is. The velto case has no such test and runs the setup at each finished load.
      if (hasValidURLOverride() && mainAppLoadingView) finishSetupAfterMainAppLoadingCompletes();
      break;
    case CEFBrowser::WebAppType::miniRemote:
      if (remoteControlWindowManager) remoteControlWindowManager->removeLoadingIndicator();
      break;
    case CEFBrowser::WebAppType::velto:
      finishSetupAfterMainAppLoadingCompletes();
      break;
    case CEFBrowser::WebAppType::prompt:
      Logger().logMessage("Unexpected web app finished loading: " + type + " at " + url + ".", LogLevel::error);
      break;
    case CEFBrowser::WebAppType::broadcast:
    case CEFBrowser::WebAppType::corvelAPITester:
      break;
  }
}

// ---- Menus ----

bool AppDelegate::connectOutlet(std::string_view name, std::shared_ptr<platform::appkit::MenuItem> item) {
  // The items are kept for awakeFromNib, which adjusts them. False tells the caller that the name
  // matches neither outlet, and the item is then not stored.
  if (name == "testsMenuItem") {
    testsMenuItem = std::move(item);
  } else if (name == "performanceMenuItem") {
    performanceMenuItem = std::move(item);
  } else {
    return false;
  }
  return true;
}

void AppDelegate::awakeFromNib() {
  // The outlets are read when the posted block runs, not when this method is called, so items
  // connected in between are still adjusted. An outlet that was not connected is skipped.
  MainLoop::main().post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (self->testsMenuItem) {
      const auto release = Configuration::Release::defaultValue();
      // The tests menu is hidden in beta and production releases and shown in the others.
      self->testsMenuItem->setHidden(release == Configuration::Release::beta ||
                                     release == Configuration::Release::production);
    }
    if (self->performanceMenuItem) updateAsPerformanceMenuItem(*self->performanceMenuItem);
  });
}

// These four selectors must match the ones performAction handles itself, colons included. Both
// methods leave other names to MainMenuCommands, so a new command has to be added in both places
// or there.
bool AppDelegate::respondsToSelector(std::string_view selector) const {
  return selector == "menuQuit:" || selector == "checkForUpdates:" || selector == "exportLogFiles:" ||
         selector == "copyLogFilesToPasteboard:" || MainMenuCommands::respondsToSelector(selector);
}

bool AppDelegate::validateMenuItem(platform::appkit::MenuItem& item) {
  return MainMenuCommands::validateMenuItem(*this, item);
}

void AppDelegate::checkForUpdates() {
  dispatchPreconditionOnMain("AppDelegate::checkForUpdates");
  updater->checkForUpdates();
}

void AppDelegate::showAboutPanel(platform::appkit::Sender sender) {
  dispatchPreconditionOnMain("AppDelegate::showAboutPanel");
  aboutPanelController()->showWindow(sender);
}

// True means the selector was handled. For a name not listed here the answer is that of
// MainMenuCommands.
bool AppDelegate::performAction(std::string_view selector, platform::appkit::Sender sender) {
  if (selector == "menuQuit:") {
    dispatchPreconditionOnMain("AppDelegate::menuQuit");
    Application::shared().terminate(this);
  } else if (selector == "checkForUpdates:") {
    checkForUpdates();
  } else if (selector == "exportLogFiles:") {
    dispatchPreconditionOnMain("AppDelegate::exportLogFiles");
    // Spawned because the export is a coroutine that prompts the user, so the action returns
    // before it has finished. Copying to the pasteboard, below, is a direct call.
    platform::concurrency::spawn(mainQueue(), &LogFilePacker::promptUserToExportLogFiles);
  } else if (selector == "copyLogFilesToPasteboard:") {
    dispatchPreconditionOnMain("AppDelegate::copyLogFilesToPasteboard");
    LogFilePacker::copyLogFilesArchiveToPasteboard();
  } else {
    return MainMenuCommands::performAction(*this, selector, sender);
  }
  return true;
}
