#include "app/Application/AppDelegate.h"

#include "app/AboutPanel/AboutPanelWindowController.h"
#include "app/AboutPanel/SystemReporter.h"
#include "app/AppBundleMover/TerminateAndLaunch.h"
#include "app/Application/Alerts.h"
#include "app/Application/Application.h"
#include "app/Application/ApplicationExtensions.h"
#include "app/Application/MainThread.h"
#include "app/Application/OpenedURLs.h"
#include "app/Application/SystemReportSources.h"
#include "app/Browser/Browser.h"
#include "app/Configuration/Configuration.h"
#include "app/DeviceManager/RecordingDeviceManager.h"
#include "app/InterprocessMessage/InterprocessMessage.h"
#include "app/Logger/LogFilePacker.h"
#include "app/Logger/Logger.h"
#include "app/PerformanceMenu/BalancedMode.h"
#include "app/Updater/ConfigurationFeedAddress.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"

namespace {

platform::concurrency::Task<void> browserWillNavigate(std::shared_ptr<Browser> browser, CEFBrowser::WebAppType type) {
  co_await platform::concurrency::onExecutor(browser->executor(), browser->browserWillNavigate(type));
}

platform::concurrency::Task<void> browserLoadingFailed(std::shared_ptr<Browser> browser, CEFBrowser::Error error) {
  co_await platform::concurrency::onExecutor(browser->executor(), browser->browserLoadingFailed(std::move(error)));
}

void logFailure(const std::exception_ptr& error) { Logger().logError(error, std::nullopt, LogLevel::fault); }

// The update driver's settings: the feed address of the configuration, and the framework
// relaunches through the application's own mechanism.
Updater::Options updaterOptions() {
  dispatchPreconditionOnMain("AppDelegate");
  Updater::Options options;
  options.feedAddress = std::make_shared<ConfigurationFeedAddress>();
  options.framework.relaunch = [](const std::filesystem::path& bundle) {
    terminateAndLaunchApp(Application::shared(), bundle);
  };
  return options;
}

}  // namespace

AppDelegate::AppDelegate() : updater(std::make_unique<Updater>(updaterOptions())) {
  SystemReporter::logAppInfoLaunchSummary();
  Configuration::logSummary();
  InterprocessMessenger::sharedMessenger()->setErrorHandler(
      [](std::shared_ptr<InterprocessMessage>, const Common::PlatformError& error) {
        Logger().logError(error, "Failed to handle IPC message", LogLevel::error);
      });
  browser_ = Browser::make();
  deviceManager_ = std::make_shared<RecordingDeviceManager>();
  SystemReporter::setInfoSources(std::make_shared<SystemReportSources>(browser_));
}

void AppDelegate::setWebAppSupportViewIsHidden(bool hidden) {
  dispatchPreconditionOnMain("AppDelegate::webAppSupportViewIsHidden");
  webAppSupportViewIsHidden_.send(hidden);
}

void AppDelegate::showRelaunchRequestAlert() { Alerts::showRelaunchRequestAlert(); }

void AppDelegate::showRebootRequestAlert() { Alerts::showRebootRequestAlert(); }

void AppDelegate::resizeMainAppWindow(platform::appkit::Size size) {
  dispatchPreconditionOnMain("AppDelegate::resizeMainAppWindow");
  auto window = mainAppWindow(platform::appkit::Application::shared());
  if (!window) {
    Logger().logMessage("Failed to get main app window.", LogLevel::error);
    return;
  }
  auto frame = window->frame();
  frame.size = size;
  window->setFrame(frame, true);
}

void AppDelegate::browserWasCreated(const Common::Result<CEFBrowser::CreationInfo>& result) {
  dispatchPreconditionOnMain("AppDelegate::browserWasCreated");
  if (result.isFailure()) return logFailure(result.error());
  Logger().logMessage("Browser created for web app " + std::string(CEFBrowser::caseName(result.get().webAppType)) + ".",
                      LogLevel::info);
}

void AppDelegate::browserDidStartBrowsing(const Common::Result<CEFBrowser::WebAppType>& result) {
  dispatchPreconditionOnMain("AppDelegate::browserDidStartBrowsing");
  if (result.isFailure()) return logFailure(result.error());
  platform::concurrency::spawn(platform::concurrency::MainLoop::main().executor(), &browserWillNavigate, browser_,
                               result.get());
}

void AppDelegate::browserDidFinishLoading(const Common::Result<CEFBrowser::LoadInfo>& result) {
  dispatchPreconditionOnMain("AppDelegate::browserDidFinishLoading");
  if (result.isSuccess()) {
    Logger().logMessage("Browser finished loading web app " +
                            std::string(CEFBrowser::caseName(result.get().webAppType)) + " with status " +
                            std::to_string(result.get().httpStatusCode) + ".",
                        LogLevel::info);
    return;
  }
  try {
    std::rethrow_exception(result.error());
  } catch (const CEFBrowser::Error& error) {
    platform::concurrency::spawn(platform::concurrency::MainLoop::main().executor(), &browserLoadingFailed, browser_,
                                 error);
  } catch (...) {
    logFailure(result.error());
  }
}

bool AppDelegate::connectOutlet(std::string_view name, std::shared_ptr<platform::appkit::MenuItem> item) {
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
  platform::concurrency::MainLoop::main().post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->testsMenuItem) return;
    const auto release = Configuration::Release::defaultValue();
    self->testsMenuItem->setHidden(release == Configuration::Release::beta ||
                                   release == Configuration::Release::production);
    if (self->performanceMenuItem) updateAsPerformanceMenuItem(*self->performanceMenuItem);
  });
}

void AppDelegate::applicationWillFinishLaunching(platform::appkit::Application&) {
  dispatchPreconditionOnMain("AppDelegate::applicationWillFinishLaunching");
  platform::foundation::AppleEventManager::shared().setEventHandler(
      [weak = weak_from_this()](const platform::foundation::AppleEventDescriptor& event,
                                platform::foundation::AppleEventDescriptor& reply) {
        if (weak.lock()) OpenedURLs::handleInternetAppleEvent(event, reply);
      },
      platform::foundation::kInternetEventClass, platform::foundation::kAEGetURL);
}

platform::appkit::TerminateReply AppDelegate::applicationShouldTerminate(platform::appkit::Application&) {
  return platform::appkit::TerminateReply::terminateNow;
}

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
  if (!aboutPanelController_) aboutPanelController_ = std::make_shared<AboutPanelWindowController>();
  aboutPanelController_->showWindow(sender);
}

bool AppDelegate::performAction(std::string_view selector, platform::appkit::Sender sender) {
  if (selector == "menuQuit:") {
    dispatchPreconditionOnMain("AppDelegate::menuQuit");
    Application::shared().terminate(this);
  } else if (selector == "checkForUpdates:") {
    checkForUpdates();
  } else if (selector == "exportLogFiles:") {
    dispatchPreconditionOnMain("AppDelegate::exportLogFiles");
    platform::concurrency::spawn(platform::concurrency::MainLoop::main().executor(),
                                 &LogFilePacker::promptUserToExportLogFiles);
  } else if (selector == "copyLogFilesToPasteboard:") {
    dispatchPreconditionOnMain("AppDelegate::copyLogFilesToPasteboard");
    LogFilePacker::copyLogFilesArchiveToPasteboard();
  } else {
    return MainMenuCommands::performAction(*this, selector, sender);
  }
  return true;
}
