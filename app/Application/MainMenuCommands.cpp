/*
 * Connects menu selectors to the application's work. A selector is claimed by respondsToSelector,
 * validateMenuItem decides whether its item is enabled and may adjust title and visibility, and
 * performAction carries it out. Selectors outside the table go on to TestsMenuCommands when they
 * are claimed or performed. The work itself lies mostly with the MainMenuHost, the web app, the
 * device manager and the current HostBridgeInterface. Validation and action run on the main thread
 * and look up windows, browser and manager afresh; the only state kept here is the flag that
 * limits one log message.
 */
#include "app/Application/MainMenuCommands.h"

#include "app/Application/Application.h"
#include "app/Application/ApplicationExtensions.h"
#include "app/Application/HostBridgeInterface.h"
#include "app/Application/MainThread.h"
#include "app/Application/OpenedURLs.h"
#include "app/Browser/Browser.h"
#include "app/Browser/WebApp.h"
#include "app/Configuration/BetaOptIn.h"
#include "app/Configuration/LinkHosts.h"
#include "app/DeviceManager/DeviceManager.h"
#include "app/Extensions/ApplicationFolders.h"
#include "app/Logger/Logger.h"
#include "app/PerformanceMenu/BalancedMode.h"
#include "platform/appkit/UndoManager.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/Workspace.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"
#include "platform/foundation/Url.h"

#include <array>

namespace MainMenuCommands {

namespace {

using platform::appkit::MenuItem;
using platform::appkit::Sender;

// Each entry needs its branch in performAction, because a claimed selector without one falls
// through to TestsMenuCommands. The array size must match the list: a spare element would be an
// empty view, and an empty selector would then be claimed.
constexpr std::array<std::string_view, 17> kSelectors = {
    "toggleBetaOptIn:",
    "showHelpRequest:",
    "showReleaseNotes:",
    "showActivityLog:",
    "openPasteboardURL:",
    "activateCameraExtension:",
    "deactivateCameraExtension:",
    "toggleBroadcastMode:",
    "toggleRemoteControl:",
    "showAboutPanel:",
    "reload:",
    "reloadIgnoringCache:",
    "toggleBalancedMode:",
    "menuCloseWindow:",
    "menuUndo:",
    "menuRedo:",
    "checkForUpdates:",
};

void log(std::string message, LogLevel level) {
  Logger().logMessage(std::move(message), level, LoggerTargets::all, "AppDelegate");
}

bool shiftIsHeld(const platform::appkit::Event& event) {
  return (event.modifierFlags & platform::appkit::shiftKeyMask) != 0;
}

bool isSignedIn(const MainMenuHost& host) {
  const auto browser = host.browser();
  return browser && browser->mainWebApp() && browser->mainWebApp()->isSignedIn();
}

platform::concurrency::Task<void> activate(std::shared_ptr<DeviceManager> manager) {
  // The task is started on the main executor, but the device call runs on the manager's own. The
  // pointer taken by value keeps the manager alive until the call has ended, even if the host
  // drops it meanwhile.
  co_await platform::concurrency::onExecutor(manager->executor(), manager->activateCameraExtension());
}

platform::concurrency::Task<void> deactivate(std::shared_ptr<DeviceManager> manager) {
  co_await platform::concurrency::onExecutor(manager->executor(), manager->deactivateCameraExtension());
}

// The first responder of the key window; null without either.
platform::appkit::View* firstResponder() {
  const auto window = Application::shared().keyWindow();
  return window ? window->firstResponder() : nullptr;
}

bool validateUndo(bool redo) {
  auto* responder = firstResponder();
  if (!responder) return false;
  // No undo manager is asked for the browser view, so there both items are enabled even when
  // nothing can be undone or redone.
  if (isMainBrowserView(responder)) return true;
  auto* undoManager = responder->undoManager();
  if (!undoManager) return false;
  return redo ? undoManager->canRedo() : undoManager->canUndo();
}

void routeUndo(bool redo, Sender sender) {
  auto* responder = firstResponder();
  if (!responder) return;
  auto* window = responder->window();
  // Windows with one of these two autosave names send the request to the browser host. In any
  // other window, or without one, the responder is offered the selector instead.
  if (window &&
      (window->frameAutosaveName() == "BroadcastWindow" || window->frameAutosaveName() == kCEFFrameAutosaveName)) {
    if (redo) {
      HostBridgeInterface::current()->rootWindowRedo();
    } else {
      HostBridgeInterface::current()->rootWindowUndo();
    }
    return;
  }
  responder->tryToPerform(redo ? "menuRedo:" : "menuUndo:", sender);
}

void closeKeyWindow(MainMenuHost& host, Sender sender) {
  const auto window = Application::shared().keyWindow();
  if (!window) return;
  // The broadcast window is closed through the host; any other key window gets the ordinary close
  // request.
  if (window->frameAutosaveName() == "BroadcastWindow") {
    host.closeBroadcastWindow();
    return;
  }
  window->performClose(sender);
}

}  // namespace

std::optional<std::string> helpAddress() {
  const auto host = Configuration::updateHost();
  if (!host) return std::nullopt;
  return "https://" + *host + "/mac/corvel/links/help";
}

bool respondsToSelector(std::string_view selector) {
  for (const auto known : kSelectors)
    if (known == selector) return true;
  return TestsMenuCommands::respondsToSelector(selector);
}

bool validateMenuItem(MainMenuHost& host, MenuItem& item) {
  dispatchPreconditionOnMain("AppDelegate::validateMenuItem");
  const std::string& action = item.action();
  const auto* event = Application::shared().currentEvent();
  if (action == "toggleBetaOptIn:") return Configuration::validateToggleBetaOptInMenuItem(item);
  if (action == "openPasteboardURL:") {
    const bool openable = OpenedURLs::openableLinkOnPasteboard().has_value();
    item.setHidden(!openable);
    return openable;
  }
  // The device manager sets the camera items' titles and visibility; without one they are disabled.
  if (action == "activateCameraExtension:") {
    const auto manager = host.deviceManager();
    return manager && manager->updateCameraExtensionActivationMenuItem(item);
  }
  if (action == "deactivateCameraExtension:") {
    const auto manager = host.deviceManager();
    return manager && manager->updateCameraExtensionDeactivationMenuItem(item);
  }
  if (action == "menuUndo:") return validateUndo(false);
  if (action == "menuRedo:") return validateUndo(true);
  if (action == "toggleBroadcastMode:") {
    // The title names what a click would do. It is set before the enabled state is worked out, so
    // a disabled item shows the right one too.
    item.setTitle(host.broadcastWindowIsOpen() ? "Hide Broadcast Window" : "Show Broadcast Window");
    const auto main = mainAppWindow(Application::shared());
    // The mask can hold several style bits, so the full-screen bit is tested alone. Without a main
    // window this is false, and being signed in alone decides.
    const bool fullScreen = main && (main->styleMask() & platform::appkit::windowStyleFullScreen) != 0;
    return isSignedIn(host) && !fullScreen;
  }
  if (action == "toggleRemoteControl:") {
    item.setTitle(host.remoteControlWindowIsOpen() ? "Hide Speaker Notes" : "Show Speaker Notes");
    return HostBridgeInterface::current()->getSupportsRemoteControl() && isSignedIn(host);
  }
  if (action == "reload:") {
    // Mirror image of reloadIgnoringCache: below. With Shift held this item hides and the other
    // shows, so one of the two is visible when both are validated under the same event. Without a
    // current event Shift counts as released.
    const bool shift = event && shiftIsHeld(*event);
    item.setHidden(shift);
    return !shift;
  }
  if (action == "reloadIgnoringCache:") {
    const bool shift = event && shiftIsHeld(*event);
    item.setHidden(!shift);
    return shift;
  }
  if (action == "toggleBalancedMode:") return validateAsBalancedModeMenuItem(item);
  // Reached by actions without a condition of their own, such as showAboutPanel: and
  // menuCloseWindow:, which therefore stay enabled.
  return true;
}

void reloadBrowser(MainMenuHost& host, int strategy) {
  // The strategy is 0 for reload: and 1 for reloadIgnoringCache:. The same number is cast to the
  // host's enumeration below, so the callers' values must stay in step with it.
  log(std::string("Reloading browser ") + (strategy == 1 ? "hard" : "soft"), LogLevel::info);
  host.cleanup();
  host.showMainAppWindowLoadingView();
  HostBridgeInterface::current()->reloadMainWebAppBrowser(static_cast<HostBridge::ReloadStrategy>(strategy));
}

bool performAction(MainMenuHost& host, std::string_view selector, Sender sender) {
  dispatchPreconditionOnMain("AppDelegate::performAction");
  auto& main = platform::concurrency::MainLoop::main();
  if (selector == "toggleBetaOptIn:") {
    Configuration::toggleBetaOptIn([&host] { host.checkForUpdates(); });
  } else if (selector == "checkForUpdates:") {
    host.checkForUpdates();
  } else if (selector == "showHelpRequest:") {
    if (const auto address = helpAddress()) {
      platform::appkit::Workspace::shared().open(*address);
    } else {
      // Static, so repeated requests log the missing setting once per process.
      static bool told = false;
      if (!told) log("The help address needs the setting VELTO_UPDATE_HOST; nothing is opened.", LogLevel::error);
      told = true;
    }
  } else if (selector == "showReleaseNotes:") {
    if (const auto browser = host.browser(); browser && browser->mainWebApp())
      browser->mainWebApp()->showReleaseNotes();
  } else if (selector == "showActivityLog:") {
    if (const auto folder = URLExtensions::applicationSupportDirectory())
      platform::appkit::Workspace::shared().open(
          platform::foundation::fileURLString(*folder / kApplicationLogFileName, false));
  } else if (selector == "openPasteboardURL:") {
    // The pasteboard is read again, not carried over from validation, since its content may have
    // changed in between.
    if (const auto url = OpenedURLs::openableLinkOnPasteboard()) OpenedURLs::openURL(*url);
  } else if (selector == "activateCameraExtension:") {
    // Spawned and not awaited: the action answers true without waiting for the activation's
    // outcome.
    if (auto manager = host.deviceManager()) platform::concurrency::spawn(main.executor(), &activate, manager);
  } else if (selector == "deactivateCameraExtension:") {
    if (auto manager = host.deviceManager()) platform::concurrency::spawn(main.executor(), &deactivate, manager);
  } else if (selector == "toggleBroadcastMode:") {
    if (host.broadcastWindowIsOpen()) {
      host.closeBroadcastWindow();
    } else if (const auto browser = host.browser(); browser && browser->mainWebApp()) {
      browser->mainWebApp()->openBroadcastWindow();
    }
  } else if (selector == "toggleRemoteControl:") {
    if (host.remoteControlWindowIsOpen()) {
      host.closeRemoteControlWindow();
    } else if (const auto browser = host.browser(); browser && browser->mainWebApp()) {
      browser->mainWebApp()->openRemoteControl();
    }
  } else if (selector == "showAboutPanel:") {
    host.showAboutPanel(sender);
  } else if (selector == "reload:") {
    reloadBrowser(host, 0);
  } else if (selector == "reloadIgnoringCache:") {
    reloadBrowser(host, 1);
  } else if (selector == "toggleBalancedMode:") {
    // The toggle sits inside this test, so the mode changes only when the sender is a menu item.
    // The item's mark then follows the state that toggle returns.
    if (auto* item = MenuItem::fromSender(sender)) {
      item->setState(BalancedMode::toggle() == BalancedMode::State::on ? platform::appkit::ControlStateValue::on
                                                                       : platform::appkit::ControlStateValue::off);
    }
  } else if (selector == "menuCloseWindow:") {
    closeKeyWindow(host, sender);
  } else if (selector == "menuUndo:") {
    routeUndo(false, sender);
  } else if (selector == "menuRedo:") {
    routeUndo(true, sender);
  } else {
    return TestsMenuCommands::performAction(host, selector, sender);
  }
  // True means that the selector was known, not that something happened: showReleaseNotes: without
  // a browser also ends here.
  return true;
}

}  // namespace MainMenuCommands
