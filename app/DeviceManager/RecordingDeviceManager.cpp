/*
 * Replaces the device manager's operations with entries in a list, so that a test can check which
 * calls arrived and in what order. Each override goes through record(), which appends under
 * mutex_, and calls() copies the list under the same lock. The virtual camera update can also be
 * held back by a promise that holdRecordUpdates makes and releaseRecordUpdates resolves.
 */
#include "app/DeviceManager/RecordingDeviceManager.h"

platform::concurrency::Task<void> RecordingCaptureDevicePermissionHelper::requestAuthorization() {
  // Counted before the restricted check, so a request that fails counts too.
  ++requests_;
  if (restricted_) throw Error(Error::Case::restricted);
  co_return;
}

void RecordingCaptureDevicePermissionHelper::setStatus(AVAuthorizationStatus status) {
  const auto file = platform::avfoundation::captureAuthorizationFile();
  if (!file) throw std::runtime_error("no data folder for the capture decisions");
  platform::avfoundation::CaptureAuthorizationStore(*file).setStatus(
      platform::avfoundation::captureApplicationIdentifier(), mediaType(), status);
}

namespace {

DeviceManager::Dependencies recordingDependencies(std::shared_ptr<RecordingCaptureDevicePermissionHelper> camera,
                                                  std::shared_ptr<RecordingCaptureDevicePermissionHelper> microphone) {
  DeviceManager::Dependencies dependencies;
  dependencies.cameraPermissionsHelper = std::move(camera);
  dependencies.microphonePermissionsHelper = std::move(microphone);
  dependencies.services = std::make_shared<ApplicationDeviceManagerServices>();
  return dependencies;
}

}  // namespace

RecordingDeviceManager::RecordingDeviceManager()
    : RecordingDeviceManager(std::make_shared<RecordingCaptureDevicePermissionHelper>(AVMediaType::video()),
                             std::make_shared<RecordingCaptureDevicePermissionHelper>(AVMediaType::audio())) {}

// The helpers are copied into the base's dependencies and moved into the members only afterwards,
// as the base is constructed first; both sides thus share the same two objects.
RecordingDeviceManager::RecordingDeviceManager(std::shared_ptr<RecordingCaptureDevicePermissionHelper> camera,
                                               std::shared_ptr<RecordingCaptureDevicePermissionHelper> microphone)
    : DeviceManager(recordingDependencies(camera, microphone)),
      camera_(std::move(camera)),
      microphone_(std::move(microphone)) {}

void RecordingDeviceManager::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

platform::concurrency::Task<void> RecordingDeviceManager::activateCameraExtension() {
  record("activate");
  co_return;
}

platform::concurrency::Task<void> RecordingDeviceManager::deactivateCameraExtension() {
  record("deactivate");
  co_return;
}

platform::concurrency::Task<void> RecordingDeviceManager::updateCorvelWithVirtualCamera() {
  std::optional<platform::concurrency::Promise<>> hold;
  {
    std::lock_guard lock(mutex_);
    // The promise is copied out so that the lock is gone before the wait; a mutex held across the
    // suspension would block record() and the release itself.
    hold = hold_;
  }
  if (hold) co_await hold->wait();
  // Recorded after the wait: hold, update, startDevices, release lists startDevices before the
  // update.
  record("updateCorvelWithVirtualCamera");
}

platform::concurrency::Task<void> RecordingDeviceManager::updateCorvelWithAppCapabilities() {
  record("updateCorvelWithAppCapabilities");
  co_return;
}

platform::concurrency::Task<void> RecordingDeviceManager::startDevices() {
  record("startDevices");
  co_return;
}

platform::concurrency::Task<void> RecordingDeviceManager::stopDevices() {
  record("stopDevices");
  co_return;
}

void RecordingDeviceManager::stopStreamDeckManager() { record("stopStreamDeckManager"); }

void RecordingDeviceManager::holdRecordUpdates() {
  std::lock_guard lock(mutex_);
  hold_.emplace();
}

void RecordingDeviceManager::releaseRecordUpdates() {
  std::optional<platform::concurrency::Promise<>> hold;
  {
    std::lock_guard lock(mutex_);
    hold = std::move(hold_);
    // A moved-from optional still counts as filled, so without the reset later updates would wait
    // on an emptied promise.
    hold_.reset();
  }
  // Resolved outside the lock, since a waiter resumed on this thread would lock mutex_ again in
  // record(). With no hold in place this does nothing.
  if (hold) hold->resolve();
}

std::vector<std::string> RecordingDeviceManager::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
