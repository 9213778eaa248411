/*
 * Keeps the process-wide bridge in one mutex-guarded slot and supplies the answers given while no
 * browser host is installed. An empty slot is filled by current with a PendingHostBridge, so
 * callers need no null test, and setCurrent replaces the content. Apart from
 * getSupportsRemoteControl, the pending calls defined here go through notAvailable, which logs
 * what was asked and does nothing more.
 */
#include "app/Application/HostBridgeInterface.h"

#include "app/Logger/Logger.h"

#include <mutex>

namespace {

std::mutex bridgeMutex;
// Hold bridgeMutex for as long as the returned reference is used: it is the slot itself, not a
// copy.
std::shared_ptr<HostBridgeInterface>& installed() {
  static std::shared_ptr<HostBridgeInterface> bridge;
  return bridge;
}

void notAvailable(const std::string& what) {
  Logger().logMessage(what + " is not available without the browser host.", LogLevel::info);
}

}  // namespace

std::shared_ptr<HostBridgeInterface> HostBridgeInterface::current() {
  std::lock_guard lock(bridgeMutex);
  auto& bridge = installed();
  // Stored and not just returned, so later calls get the same object until setCurrent changes the
  // slot.
  if (!bridge) bridge = std::make_shared<PendingHostBridge>();
  return bridge;
}

void HostBridgeInterface::setCurrent(std::shared_ptr<HostBridgeInterface> bridge) {
  std::lock_guard lock(bridgeMutex);
  installed() = std::move(bridge);
}

// Defined on the interface itself, so a bridge that does not override it logs this line too.
void HostBridgeInterface::updateVirtualCamera(velto::VirtualCamera camera) {
  notAvailable("Reporting the virtual camera (" + camera.state.description + ")");
}

void HostBridgeInterface::updateAppCapabilities(velto::AppCapabilities) { notAvailable("Reporting the capabilities"); }

void PendingHostBridge::createRootWindow(HostBridge::CEFRootWindowConfig config) {
  notAvailable("Opening a window on " + config.url);
}

void PendingHostBridge::closeAllWindows(bool force) {
  notAvailable(std::string("Closing all browser windows (force: ") + (force ? "true" : "false") + ")");
}

void PendingHostBridge::SetAccessibilityState(bool enabled) {
  notAvailable(std::string("Setting the accessibility state to ") + (enabled ? "enabled" : "disabled"));
}

void PendingHostBridge::reloadMainWebAppBrowser(HostBridge::ReloadStrategy) { notAvailable("Reloading the web app"); }
void PendingHostBridge::rootWindowUndo() { notAvailable("Undo"); }
void PendingHostBridge::rootWindowRedo() { notAvailable("Redo"); }
void PendingHostBridge::setBalancedMode(bool) { notAvailable("Switching the balanced mode"); }
bool PendingHostBridge::executeJavaScript(std::string) {
  notAvailable("Running a script in the web app");
  return false;
}
void PendingHostBridge::openCorvelAPITester() { notAvailable("Opening the bridge API tester"); }
void PendingHostBridge::notifyCorvelOfTitlebarButtonClicked() { notAvailable("Reporting the title-bar button"); }
void PendingHostBridge::updateAppWindows(bool) { notAvailable("Reporting the application's windows"); }
// Leaves no log line, unlike the calls above; the speaker notes item asks this at each validation.
bool PendingHostBridge::getSupportsRemoteControl() { return false; }
