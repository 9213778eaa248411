#pragma once

#include "browser/HostBridgeConfig.h"
#include "common/BridgeRecords.h"

#include <memory>
#include <string>
#include <vector>

// The shell's calls into the browser host (browser/HostBridge.h), behind an interface so that
// the shell's libraries build and are tested without the host. At start-up the process
// installs the real calls (CEFHostBridge, app/Interop); tests install a recording double or
// the real calls over the in-process runtime. Until something is installed, PendingHostBridge
// answers.
//
// Main thread, except executeJavaScript, which any thread may call.
class HostBridgeInterface {
 public:
  virtual ~HostBridgeInterface() = default;

  // Opens the main window's browser on the configuration's address.
  virtual void createRootWindow(HostBridge::CEFRootWindowConfig config) = 0;
  // Asks the browser host to close every browser window (the application object passes false);
  // once the last one has closed the browser host quits its loop.
  virtual void closeAllWindows(bool force) = 0;
  // Turns the main web app's accessibility on or off.
  virtual void SetAccessibilityState(bool enabled) = 0;
  virtual void reloadMainWebAppBrowser(HostBridge::ReloadStrategy strategy) = 0;
  virtual void rootWindowUndo() = 0;
  virtual void rootWindowRedo() = 0;
  // Reloads the main web app with the frame rate of the balanced mode (24) or the normal one (30).
  virtual void setBalancedMode(bool balanced) = 0;
  // Hands the script to the main web app's main frame; false when it could not.
  virtual bool executeJavaScript(std::string code) = 0;
  virtual void openCorvelAPITester() = 0;
  virtual void notifyCorvelOfTitlebarButtonClicked() = 0;
  // Stores the application-windows record (the main window floats or not) and reports it to the
  // page.
  virtual void updateAppWindows(bool mainAppWindowIsFloating) = 0;
  // Whether the page announced the remote-control feature.
  virtual bool getSupportsRemoteControl() = 0;
  // Any thread: the browser host keeps the record and sends it to the page ("reportVirtualCamera",
  // "reportAppCapabilities"). Without the browser host: logged as not available.
  virtual void updateVirtualCamera(velto::VirtualCamera camera);
  virtual void updateAppCapabilities(velto::AppCapabilities capabilities);
  // Any thread: the main web app's page as the interprocess messenger needs it, and a process
  // message to its main frame.
  virtual HostBridge::PageAvailability mainWebAppPage() = 0;
  virtual HostBridge::ProcessMessageResult sendProcessMessage(
      const std::string& name, const std::vector<HostBridge::ProcessMessageValue>& values, int targetProcess) = 0;

  // The one in use (never null); null restores PendingHostBridge. Any thread.
  static std::shared_ptr<HostBridgeInterface> current();
  static void setCurrent(std::shared_ptr<HostBridgeInterface> bridge);
};

// Answers while no browser host is installed: logs that the call is not available and does
// nothing (false, for the calls with an answer).
class PendingHostBridge final : public HostBridgeInterface {
 public:
  void createRootWindow(HostBridge::CEFRootWindowConfig config) override;
  void closeAllWindows(bool force) override;
  void SetAccessibilityState(bool enabled) override;
  void reloadMainWebAppBrowser(HostBridge::ReloadStrategy strategy) override;
  void rootWindowUndo() override;
  void rootWindowRedo() override;
  void setBalancedMode(bool balanced) override;
  bool executeJavaScript(std::string code) override;
  void openCorvelAPITester() override;
  void notifyCorvelOfTitlebarButtonClicked() override;
  void updateAppWindows(bool mainAppWindowIsFloating) override;
  bool getSupportsRemoteControl() override;
  HostBridge::PageAvailability mainWebAppPage() override { return HostBridge::PageAvailability::noBrowser; }
  HostBridge::ProcessMessageResult sendProcessMessage(const std::string&,
                                                      const std::vector<HostBridge::ProcessMessageValue>&,
                                                      int) override {
    return HostBridge::ProcessMessageResult::noBrowser;
  }
};
