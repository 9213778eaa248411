#pragma once

// What the shell's bridge uses of the camera host: the device manager with its two capture
// permission helpers (app/CapturePermissions) and the camera extension's activation. Both are
// serialized objects whose operations run on their own executors. Until the camera host is built the application uses
// RecordingDeviceManager (app/DeviceManager/RecordingDeviceManager.h).

#include <memory>
#include <string>

#include "app/CapturePermissions/CaptureDevicePermissionHelper.h"
#include "packages/Common/BaseError.h"
#include "platform/concurrency/Executor.h"
#include "platform/concurrency/Task.h"

// Told by the device manager of what it cannot settle itself (alerts and hand-offs). Main thread.
class DeviceManagerDelegate {
 public:
  virtual ~DeviceManagerDelegate() = default;
};

class DeviceManager {
 public:
  virtual ~DeviceManager() = default;
  virtual platform::concurrency::Executor executor() const = 0;
  // Set at construction and never replaced.
  virtual std::shared_ptr<CaptureDevicePermissionHelper> cameraPermissionsHelper() const = 0;
  virtual std::shared_ptr<CaptureDevicePermissionHelper> microphonePermissionsHelper() const = 0;
  // Ask for the camera extension's activation and deactivation; failures are handled inside.
  virtual platform::concurrency::Task<void> activateCameraExtension() = 0;
  virtual platform::concurrency::Task<void> deactivateCameraExtension() = 0;

  // Held weakly. Main thread.
  virtual void setDelegate(std::weak_ptr<DeviceManagerDelegate> delegate) = 0;
  // Sends the browser host the virtual-camera record and the application-capabilities record.
  virtual platform::concurrency::Task<void> updateCorvelWithVirtualCamera() = 0;
  virtual platform::concurrency::Task<void> updateCorvelWithAppCapabilities() = 0;
  // After each load of the main web app, and before a reload and at termination.
  virtual platform::concurrency::Task<void> startDevices() = 0;
  virtual platform::concurrency::Task<void> stopDevices() = 0;
  // Main thread, synchronous: stops the Stream Deck bridge (at termination only).
  virtual void stopStreamDeckManager() = 0;
};
