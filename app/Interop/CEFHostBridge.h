#pragma once

// The shell's calls into the browser host as the running process makes them: each forwards to
// the browser host's function of the same name (browser/HostBridge.h). The entry point
// installs it before the host's loop runs (HostBridgeInterface::setCurrent).

#include "app/Application/HostBridgeInterface.h"

class CEFHostBridge final : public HostBridgeInterface {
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
  void updateVirtualCamera(velto::VirtualCamera camera) override;
  void updateAppCapabilities(velto::AppCapabilities capabilities) override;
  HostBridge::PageAvailability mainWebAppPage() override;
  HostBridge::ProcessMessageResult sendProcessMessage(const std::string& name,
                                                      const std::vector<HostBridge::ProcessMessageValue>& values,
                                                      int targetProcess) override;
};
