#pragma once

// A device manager for the shell's tests: the calls the shell makes are only recorded (without
// the Stream Deck bridge), and its permission helpers count their requests (answering none) and
// fail with restricted when told to.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/DeviceManager/DeviceManager.h"
#include "platform/concurrency/Promise.h"

class RecordingCaptureDevicePermissionHelper final : public CaptureDevicePermissionHelper {
 public:
  explicit RecordingCaptureDevicePermissionHelper(AVMediaType mediaType = AVMediaType::video())
      : CaptureDevicePermissionHelper(std::move(mediaType)) {}

  platform::concurrency::Task<void> requestAuthorization() override;

  int requests() const { return requests_; }
  // The next requests fail with Error::restricted.
  void setRestricted(bool restricted) { restricted_ = restricted; }
  // Stores the decision that the status reads give, in the stand-in system's store.
  void setStatus(AVAuthorizationStatus status);

 private:
  std::atomic<int> requests_{0};
  std::atomic<bool> restricted_{false};
};

class RecordingDeviceManager final : public DeviceManager {
 public:
  RecordingDeviceManager();

  platform::concurrency::Task<void> activateCameraExtension() override;
  platform::concurrency::Task<void> deactivateCameraExtension() override;
  platform::concurrency::Task<void> updateCorvelWithVirtualCamera() override;
  platform::concurrency::Task<void> updateCorvelWithAppCapabilities() override;
  platform::concurrency::Task<void> startDevices() override;
  platform::concurrency::Task<void> stopDevices() override;
  void stopStreamDeckManager() override;

  // "activate", "deactivate", "updateCorvelWithVirtualCamera", "updateCorvelWithAppCapabilities",
  // "startDevices", "stopDevices" and "stopStreamDeckManager", in call order (each record
  // update once it has ended).
  std::vector<std::string> calls() const;
  // Until released, the record updates wait (tests of what waits for them).
  void holdRecordUpdates();
  void releaseRecordUpdates();
  const std::shared_ptr<RecordingCaptureDevicePermissionHelper>& camera() const { return camera_; }
  const std::shared_ptr<RecordingCaptureDevicePermissionHelper>& microphone() const { return microphone_; }

 private:
  RecordingDeviceManager(std::shared_ptr<RecordingCaptureDevicePermissionHelper> camera,
                         std::shared_ptr<RecordingCaptureDevicePermissionHelper> microphone);
  void record(std::string call);

  std::shared_ptr<RecordingCaptureDevicePermissionHelper> camera_;
  std::shared_ptr<RecordingCaptureDevicePermissionHelper> microphone_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<platform::concurrency::Promise<>> hold_;
};
