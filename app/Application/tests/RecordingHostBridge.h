#pragma once

#include "app/Application/HostBridgeInterface.h"

#include <vector>

// Records the application object's calls into the browser host.
class RecordingHostBridge final : public HostBridgeInterface {
 public:
  std::vector<bool> closeAllWindowsCalls;
  std::vector<bool> accessibilityStates;

  void closeAllWindows(bool force) override { closeAllWindowsCalls.push_back(force); }
  void SetAccessibilityState(bool enabled) override { accessibilityStates.push_back(enabled); }
};
