#pragma once

#include "platform/appkit/Menu.h"
#include "platform/appkit/Responder.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class Browser;
class DeviceManager;

// What the main menu's commands use of the application delegate. The defaults stand where the
// delegate has nothing of its own (a member of the same name and signature overrides them).
// Main thread.
class MainMenuHost {
 public:
  virtual ~MainMenuHost() = default;

  virtual std::shared_ptr<Browser> browser() const = 0;
  virtual std::shared_ptr<DeviceManager> deviceManager() const = 0;
  // The update driver's user check.
  virtual void checkForUpdates() = 0;

  // The broadcast and speaker-notes windows: open while their manager has a window.
  virtual bool broadcastWindowIsOpen() const { return false; }
  virtual void closeBroadcastWindow() {}
  virtual bool remoteControlWindowIsOpen() const { return false; }
  virtual void closeRemoteControlWindow() {}
  // The tear-down before a reload and the main window's loading view.
  virtual void cleanup() {}
  virtual void showMainAppWindowLoadingView() {}
  // Sends the application-windows record to the browser host.
  virtual void updateCorvelWithAppWindows() {}
  virtual void showAboutPanel(platform::appkit::Sender) {}
  // The page's bridge has announced itself: the set-up that needs the page (the title-bar
  // accessory).
  virtual void setupWithCorvelBridgeInitialized() {}
};

// The commands of the "MainMenu" file that the application delegate answers, Tests menu
// included: their validation and their actions. Main thread.
namespace MainMenuCommands {

bool respondsToSelector(std::string_view selector);
// Sets titles and hidden states where the command's rule says so; returns whether the item is
// enabled. Commands it does not know are enabled.
bool validateMenuItem(MainMenuHost& host, platform::appkit::MenuItem& item);
// False for a selector that is not one of these commands.
bool performAction(MainMenuHost& host, std::string_view selector, platform::appkit::Sender sender);

// The common body of the two reload commands: 0 reloads normally ("soft"), 1 ignoring the
// cache ("hard").
void reloadBrowser(MainMenuHost& host, int strategy);

// The help page: "https://" + the update host + "/mac/corvel/links/help"; none without the host.
std::optional<std::string> helpAddress();

}  // namespace MainMenuCommands

// The Tests menu's own commands (always enabled).
namespace TestsMenuCommands {

bool respondsToSelector(std::string_view selector);
bool performAction(MainMenuHost& host, std::string_view selector, platform::appkit::Sender sender);

// "tccutil reset Microphone <identifier>; tccutil reset Camera <identifier>".
std::string resetCommandLine(const std::string& bundleIdentifier);

}  // namespace TestsMenuCommands
