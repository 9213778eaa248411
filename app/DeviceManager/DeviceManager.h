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
};
