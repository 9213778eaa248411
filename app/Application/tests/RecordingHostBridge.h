/*
 * Stands in for the browser host in shell tests: it appends the calls it receives to lists and
 * counters that a test reads afterwards, and answers from public fields that a test sets
 * beforehand. Scripts and process messages are written under one mutex, while the other records
 * have no lock. Nothing is ever cleared, so expectations see every call since the object was made.
 */
#pragma once

#include "app/Application/HostBridgeInterface.h"

#include <mutex>
#include <string>
#include <vector>

// Records the shell's calls into the browser host. executeJavaScript answers scriptsAccepted.
class RecordingHostBridge final : public HostBridgeInterface {
 public:
  std::vector<HostBridge::CEFRootWindowConfig> createdWindows;
  std::vector<bool> closeAllWindowsCalls;
  std::vector<bool> accessibilityStates;
  std::vector<int> reloads;
  std::vector<std::string> editCommands;
  std::vector<bool> balancedModes;
  int apiTesterOpenings = 0;
  int titlebarClicks = 0;
  std::vector<bool> appWindows;
  bool supportsRemoteControl = false;
  bool scriptsAccepted = true;

  void createRootWindow(HostBridge::CEFRootWindowConfig config) override { createdWindows.push_back(config); }
  void closeAllWindows(bool force) override { closeAllWindowsCalls.push_back(force); }
  void SetAccessibilityState(bool enabled) override { accessibilityStates.push_back(enabled); }
  void reloadMainWebAppBrowser(HostBridge::ReloadStrategy strategy) override {
    reloads.push_back(static_cast<int>(strategy));
  }
  void rootWindowUndo() override { editCommands.push_back("undo"); }
  void rootWindowRedo() override { editCommands.push_back("redo"); }
  void setBalancedMode(bool balanced) override { balancedModes.push_back(balanced); }
  bool executeJavaScript(std::string code) override {
    std::lock_guard lock(scriptsMutex);
    // Recorded before the answer is given, so a script that is refused because scriptsAccepted is
    // false still shows up in scriptsRun().
    scripts.push_back(std::move(code));
    return scriptsAccepted;
  }
  void openCorvelAPITester() override { ++apiTesterOpenings; }
  void notifyCorvelOfTitlebarButtonClicked() override { ++titlebarClicks; }
  void updateAppWindows(bool floating) override { appWindows.push_back(floating); }
  bool getSupportsRemoteControl() override { return supportsRemoteControl; }
  HostBridge::PageAvailability mainWebAppPage() override { return page; }
  // The result is "sent" whatever `page` says, and the unnamed integer is not recorded.
  HostBridge::ProcessMessageResult sendProcessMessage(const std::string& name,
                                                      const std::vector<HostBridge::ProcessMessageValue>& values,
                                                      int) override {
    std::lock_guard lock(scriptsMutex);
    processMessages.push_back(name);
    // The name "login_message" with the text value "T" becomes "login_message T"; a value of
    // another type leaves no trace here.
    std::string text = name;
    for (const auto& value : values)
      if (const auto* string = std::get_if<std::string>(&value)) text += " " + *string;
    processMessageTexts.push_back(text);
    return HostBridge::ProcessMessageResult::sent;
  }
  HostBridge::PageAvailability page = HostBridge::PageAvailability::noBrowser;
  // Grows in step with processMessageTexts, so the same index means the same message. Both are
  // read without the lock, so read them once the sending thread has finished.
  std::vector<std::string> processMessages;
  // Each message's name and its text values, joined by spaces.
  std::vector<std::string> processMessageTexts;

  // Returns a copy made under the lock, so a caller can walk it while another thread adds scripts.
  std::vector<std::string> scriptsRun() {
    std::lock_guard lock(scriptsMutex);
    return scripts;
  }

 private:
  std::mutex scriptsMutex;
  std::vector<std::string> scripts;
};
