#pragma once

// The device manager until the camera host is built: it keeps the calls it is asked for. Its
// permission helpers fail with restricted when told to.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/DeviceManager/DeviceManager.h"
#include "platform/concurrency/Promise.h"
#include "platform/concurrency/SerialExecutor.h"

#include <functional>
#include <optional>

class RecordingCaptureDevicePermissionHelper final : public CaptureDevicePermissionHelper {
 public:
  platform::concurrency::Executor executor() const override { return executor_.executor(); }
  platform::concurrency::Task<void> requestAuthorization() override;

  int requests() const { return requests_; }
  // The next requests fail with Error::restricted.
  void setRestricted(bool restricted) { restricted_ = restricted; }

 private:
  platform::concurrency::SerialExecutor executor_;
  std::atomic<int> requests_{0};
  std::atomic<bool> restricted_{false};
};

// Its Stream Deck bridge comes in as two calls (started at construction, stopped by
// stopStreamDeckManager); tests leave them out.
class RecordingDeviceManager final : public DeviceManager {
 public:
  struct StreamDeck {
    std::function<void()> start;
    std::function<void()> stop;
  };
  RecordingDeviceManager() = default;
  // `observer` hears each call as it is recorded (any thread).
  explicit RecordingDeviceManager(StreamDeck streamDeck, std::function<void(const std::string&)> observer = {});

  platform::concurrency::Executor executor() const override { return executor_.executor(); }
  std::shared_ptr<CaptureDevicePermissionHelper> cameraPermissionsHelper() const override { return camera_; }
  std::shared_ptr<CaptureDevicePermissionHelper> microphonePermissionsHelper() const override { return microphone_; }
  platform::concurrency::Task<void> activateCameraExtension() override;
  platform::concurrency::Task<void> deactivateCameraExtension() override;

  void setDelegate(std::weak_ptr<DeviceManagerDelegate> delegate) override { delegate_ = std::move(delegate); }
  std::shared_ptr<DeviceManagerDelegate> delegate() const { return delegate_.lock(); }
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
  platform::concurrency::SerialExecutor executor_;
  std::shared_ptr<RecordingCaptureDevicePermissionHelper> camera_ =
      std::make_shared<RecordingCaptureDevicePermissionHelper>();
  std::shared_ptr<RecordingCaptureDevicePermissionHelper> microphone_ =
      std::make_shared<RecordingCaptureDevicePermissionHelper>();
  void record(std::string call);

  StreamDeck streamDeck_;
  std::function<void(const std::string&)> observer_;
  std::weak_ptr<DeviceManagerDelegate> delegate_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<platform::concurrency::Promise<>> hold_;
};
