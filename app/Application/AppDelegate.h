#pragma once

#include "app/Application/CEFApplicationDelegate.h"
#include "app/Application/MainMenuCommands.h"
#include "app/Interop/ShellBridgeDelegate.h"
#include "app/Updater/Updater.h"
#include "platform/appkit/ApplicationDelegate.h"
#include "platform/appkit/InterfaceFile.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Responder.h"
#include "platform/observe/CurrentValueSubject.h"

#include <memory>
#include <string_view>

class AboutPanelWindowController;

// The application's delegate, as far as start-up and the bridge need it: it makes the update
// driver before anything else, logs the launch summary, creates the one Browser, owns the "MainMenu" outlets, hides the
// Tests menu on the beta and production tracks, answers the platform's should-terminate with terminate-now and the Quit
// command with the application's quit request, and takes the shell bridge's browser events (the window set-up for each
// web-app type comes with the application's windows). Main thread only.
class AppDelegate : public platform::appkit::ApplicationDelegate,
                    public CEFApplicationDelegate,
                    public ShellBridgeDelegate,
                    public platform::appkit::InterfaceOwner,
                    public platform::appkit::ActionTarget,
                    public platform::appkit::MenuItemValidation,
                    public MainMenuHost,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  AppDelegate();

  // Made first, kept for the life of the process; relaunches through terminateAndLaunchApp.
  std::unique_ptr<Updater> updater;

  // Outlets that "MainMenu" connects.
  std::shared_ptr<platform::appkit::MenuItem> testsMenuItem;
  std::shared_ptr<platform::appkit::MenuItem> performanceMenuItem;

  bool connectOutlet(std::string_view name, std::shared_ptr<platform::appkit::MenuItem> item) override;
  // Starts a main-thread task that shows the Tests menu only on the engineering, test and alpha
  // tracks.
  void awakeFromNib() override;

  // Registers the get-URL event's handler (links reach the page through OpenedURLs).
  void applicationWillFinishLaunching(platform::appkit::Application&) override;
  platform::appkit::TerminateReply applicationShouldTerminate(platform::appkit::Application&) override;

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
  platform::observe::Publisher<bool> webAppSupportViewIsHiddenPublisher() const {
    return webAppSupportViewIsHidden_.publisher();
  }
  void showRelaunchRequestAlert() override;
  void showRebootRequestAlert() override;
  void resizeMainAppWindow(platform::appkit::Size size) override;

  // CEFBrowserDelegate: failures are logged at fault level; a navigation and a failed load go
  // on to the browser.
  void browserWasCreated(const Common::Result<CEFBrowser::CreationInfo>& result) override;
  void browserDidStartBrowsing(const Common::Result<CEFBrowser::WebAppType>& result) override;
  void browserDidFinishLoading(const Common::Result<CEFBrowser::LoadInfo>& result) override;

 private:
  std::shared_ptr<Browser> browser_;
  std::shared_ptr<DeviceManager> deviceManager_;
  std::shared_ptr<AboutPanelWindowController> aboutPanelController_;
  platform::observe::CurrentValueSubject<bool> webAppSupportViewIsHidden_{true};
};
