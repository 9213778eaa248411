#pragma once

#include "app/AppBundleMover/AppBundleMover.h"
#include "app/Application/CEFApplicationDelegate.h"
#include "app/Application/CameraExtensionTitleBarAccessory.h"
#include "app/Application/MainMenuCommands.h"
#include "app/Application/VeltoApp.h"
#include "app/DeviceManager/DeviceManager.h"
#include "app/Interop/ShellBridgeDelegate.h"
#include "app/Onboarding/OnboardingViewController.h"
#include "app/PresenterControls/BroadcastWindowManager.h"
#include "app/PresenterControls/RemoteControlWindowManager.h"
#include "app/PresenterControls/StatusItemManager.h"
#include "app/ScreenShare/ScreenSharePickerManager.h"
#include "app/Updater/Updater.h"
#include "platform/appkit/ApplicationDelegate.h"
#include "platform/appkit/InterfaceFile.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Responder.h"
#include "platform/concurrency/Clock.h"
#include "platform/foundation/AppleEventManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/observe/CurrentValueSubject.h"
#include "platform/observe/SubscriptionSet.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class AboutPanelWindowController;

namespace WebApp {
class Main;
}

// The application's delegate: it owns the long-lived services (the update driver, the page's
// mirror, the status item, the device manager, the window managers), runs the launch sequence
// (analytics, observers, the move-to-Applications check, the web app's launch), finishes the
// set-up after each load of the main web app, routes the browser host's events by web-app type,
// looks after the application's windows and tears the page's state down before a reload and at
// termination. Main thread only.
class AppDelegate : public platform::appkit::ApplicationDelegate,
                    public CEFApplicationDelegate,
                    public ShellBridgeDelegate,
                    public DeviceManagerDelegate,
                    public AppBundleMoverDelegate,
                    public OnboardingViewControllerDelegate,
                    public TerminationCleanUp,
                    public platform::appkit::InterfaceOwner,
                    public platform::appkit::ActionTarget,
                    public platform::appkit::MenuItemValidation,
                    public MainMenuHost,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // What the delegate is made with besides the process's shared objects.
  struct Services {
    // The device manager for the page's mirror; its Stream Deck bridge starts at once.
    std::function<std::shared_ptr<DeviceManager>(std::shared_ptr<WebApp::Main>)> makeDeviceManager;
    // The move-to-Applications check with the delegate that hears the user's choice: throws what
    // the bundle mover throws; and which of its errors mean that nothing was to be done.
    std::function<void(std::weak_ptr<AppBundleMoverDelegate>)> moveToApplicationsFolder;
    std::function<bool(const std::exception_ptr&)> isBenignAppBundleMoverError;
    platform::concurrency::Clock* clock = &platform::concurrency::systemClock();
    // Makes the main window's title-bar accessory at a bridge initialisation that finds none
    // stored; empty: none is made.
    std::function<std::shared_ptr<CameraExtensionTitleBarAccessory>()> makeCameraExtensionTitleBarAccessory;
    // The onboarding window, ordered out when onboarding has finished (the shared one).
    std::function<std::shared_ptr<platform::appkit::Window>()> onboardingWindow;

    // The running application's: the device manager (its Stream Deck bridge on its port) and the
    // bundle mover.
    static Services standard();
  };

  explicit AppDelegate(Services services = Services::standard());

  // Made first, kept for the life of the process; relaunches through terminateAndLaunchApp.
  std::unique_ptr<Updater> updater;

  // Outlets that "MainMenu" connects.
  std::shared_ptr<platform::appkit::MenuItem> testsMenuItem;
  std::shared_ptr<platform::appkit::MenuItem> performanceMenuItem;

  // Main-thread state of the launch and the windows.
  bool webAppNotLaunched = true;
  bool rebootAlertNotShown = true;
  std::shared_ptr<platform::appkit::View> mainAppLoadingView;
  std::shared_ptr<BroadcastWindowManager> broadcastWindowManager;
  std::shared_ptr<RemoteControlWindowManager> remoteControlWindowManager;
  unsigned collectionBehaviorTemporaryStorage = 0;
  platform::observe::SubscriptionSet subscriptions;
  const std::shared_ptr<StatusItemManager>& statusItemManager() const { return statusItemManager_; }
  // Made on first use.
  std::shared_ptr<ScreenSharePickerManager> screenSharePickerManager();
  const std::shared_ptr<AboutPanelWindowController>& aboutPanelController();
  // Storing an accessory adds it to the main window's title bar (with no main window it is only
  // stored); storing another or none takes the previous one off.
  const std::shared_ptr<CameraExtensionTitleBarAccessory>& cameraExtensionTitleBarAccessoryViewController() const {
    return cameraExtensionTitleBarAccessoryViewController_;
  }
  void setCameraExtensionTitleBarAccessoryViewController(std::shared_ptr<CameraExtensionTitleBarAccessory> accessory);

  bool connectOutlet(std::string_view name, std::shared_ptr<platform::appkit::MenuItem> item) override;
  // Starts a main-thread task that shows the Tests menu only on the engineering, test and alpha
  // tracks and sets up the Performance item.
  void awakeFromNib() override;

  // Registers the get-URL event's handler (links reach the page through OpenedURLs), becomes
  // the device manager's delegate and subscribes to the change events.
  void applicationWillFinishLaunching(platform::appkit::Application&) override;
  // "finished_launch", the three notification handlers, the move-to-Applications check, then
  // launchWebApp().
  void applicationDidFinishLaunching(platform::appkit::Application&) override;
  platform::appkit::TerminateReply applicationShouldTerminate(platform::appkit::Application&) override;
  // cleanup(), the Stream Deck bridge stopped, then a detached task that flushes the logger's
  // throttled lines and analytics' queue, logs "Shutdown complete" and sleeps half a second.
  void applicationWillTerminate(platform::appkit::Application&) override;
  // TerminationCleanUp: whether that task has ended.
  bool terminationCleanUpHasEnded() const override { return terminationEnded_->load(); }

  // Once per run: the web app's address, the three records sent to the browser host, then the
  // main window. The launch is marked done at once, so that a second call does nothing.
  void launchWebApp();
  // "Creating CEF root window." and the main window on the address, with the browser host's
  // controls when "ShowCEFControls" is set.
  void openWindow(const platform::foundation::Url& url);
  // After each load of the main web app: the loading view goes, the page receives its queued
  // messages, "finished_load", "Finished main app setup.", and the devices start.
  void finishSetupAfterMainAppLoadingCompletes();
  // Before a reload and at termination: the page receives nothing more, the devices stop, the
  // broadcast and speaker-notes windows close (their managers stay), the title-bar accessory goes.
  void cleanup() override;
  // Each time the page's bridge has been initialised: a title-bar accessory when none is stored.
  void setupWithCorvelBridgeInitialized() override;

  // AppBundleMoverDelegate: "App bundle mover selection: " and the choice.
  void userSelected(const AppBundleMover::Action& action) override;

  // OnboardingViewControllerDelegate, each in a main-thread task of its own: finished orders the
  // onboarding window out and launches the web app (unless launched already); quit is the
  // application's quit request; relaunch relaunches, logging a failure ("Failed to relaunch app").
  void onboardingViewControllerFinished(OnboardingViewController& controller) override;
  void onboardingViewControllerQuit(OnboardingViewController& controller) override;
  void onboardingViewControllerRelaunch(OnboardingViewController& controller) override;

  // Windows.
  void showMainAppWindowLoadingView() override;
  void hideMainAppWindowLoadingView();
  void windowDidResize(const platform::foundation::Notification& notification);
  void windowWillClose(const platform::foundation::Notification& notification);
  void configureAsBroadcastWindow(const std::shared_ptr<platform::appkit::Window>& window);
  void configureAsRemoteControlWindow(const std::shared_ptr<platform::appkit::Window>& window);
  BroadcastWindowManager& broadcastWindowManagerWithWindow(const std::shared_ptr<platform::appkit::Window>& window);
  RemoteControlWindowManager& remoteControlWindowManagerWithWindow(
      const std::shared_ptr<platform::appkit::Window>& window);
  bool mainAppWindowIsFloating() const;
  // "Updating web app with app windows." and the record to the browser host.
  void updateCorvelWithAppWindows() override;
  // Open while their manager has a live window; closed through their manager.
  bool broadcastWindowIsOpen() const override;
  void closeBroadcastWindow() override;
  bool remoteControlWindowIsOpen() const override;
  void closeRemoteControlWindow() override;

  // "menuQuit:": the application's quit request with this delegate as sender; "checkForUpdates:":
  // the update driver's user check; "exportLogFiles:": a main-thread task that asks for a folder
  // for the support archive; "copyLogFilesToPasteboard:": the archive on the pasteboard.
  bool respondsToSelector(std::string_view selector) const override;
  bool performAction(std::string_view selector, platform::appkit::Sender sender) override;
  // The main menu's other commands and their validation (MainMenuCommands).
  bool validateMenuItem(platform::appkit::MenuItem& item) override;
  void checkForUpdates() override;
  // "showAboutPanel:": the about panel, made at the first use and kept, shown with the sender.
  void showAboutPanel(platform::appkit::Sender sender) override;

  // ShellBridgeDelegate
  std::shared_ptr<Browser> browser() const override { return browser_; }
  std::shared_ptr<DeviceManager> deviceManager() const override { return deviceManager_; }
  bool webAppSupportViewIsHidden() const override { return webAppSupportViewIsHidden_.value(); }
  void setWebAppSupportViewIsHidden(bool hidden) override;
  platform::observe::Publisher<bool> webAppSupportViewIsHiddenPublisher() const override {
    return webAppSupportViewIsHidden_.publisher();
  }
  void showRelaunchRequestAlert() override;
  void showRebootRequestAlert() override;
  // The main window keeps its bottom-left corner and takes the size.
  void resizeMainAppWindow(platform::appkit::Size size) override;

  // DeviceManagerDelegate: the restart alert, the first time only (rebootAlertNotShown).
  void deviceManagerRequestsReboot(DeviceManager& manager) override;

  // CEFBrowserDelegate: new windows set up by web-app type, navigations and failed loads to the
  // browser, finished loads of the main web app complete the set-up.
  void browserWasCreated(const Common::Result<CEFBrowser::CreationInfo>& result) override;
  void browserDidStartBrowsing(const Common::Result<CEFBrowser::WebAppType>& result) override;
  void browserDidFinishLoading(const Common::Result<CEFBrowser::LoadInfo>& result) override;

 private:
  static platform::concurrency::Task<void> launch(std::shared_ptr<AppDelegate> self);
  void moveToApplicationsFolderCheck();
  void handleCreationInfo(const CEFBrowser::CreationInfo& info);
  void handleLoadInfo(const CEFBrowser::LoadInfo& info);

  Services services_;
  std::shared_ptr<Browser> browser_;
  std::shared_ptr<StatusItemManager> statusItemManager_;
  std::shared_ptr<DeviceManager> deviceManager_;
  std::shared_ptr<AboutPanelWindowController> aboutPanelController_;
  std::shared_ptr<ScreenSharePickerManager> screenSharePickerManager_;
  std::shared_ptr<CameraExtensionTitleBarAccessory> cameraExtensionTitleBarAccessoryViewController_;
  platform::observe::CurrentValueSubject<bool> webAppSupportViewIsHidden_{true};
  std::shared_ptr<std::atomic<bool>> terminationEnded_ = std::make_shared<std::atomic<bool>>(false);
};
