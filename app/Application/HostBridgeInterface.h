#pragma once

#include <memory>

// The calls of the application object into the browser host that the bridge provides. Until the
// bridge is built, the process uses PendingHostBridge; tests install a recording double.
// Main thread.
class HostBridgeInterface {
 public:
  virtual ~HostBridgeInterface() = default;

  // Asks the browser host to close every browser window (the application object passes false);
  // once the last one has closed the browser host quits its loop.
  virtual void closeAllWindows(bool force) = 0;
  // Turns the main web app's accessibility on or off.
  virtual void SetAccessibilityState(bool enabled) = 0;

  // The one in use; null restores PendingHostBridge.
  static HostBridgeInterface& current();
  static void setCurrent(std::shared_ptr<HostBridgeInterface> bridge);
};

// Stands in until the bridge exists: logs that the call is not available yet and does nothing.
class PendingHostBridge final : public HostBridgeInterface {
 public:
  void closeAllWindows(bool force) override;
  void SetAccessibilityState(bool enabled) override;
};
