#include "app/DeviceManager/RecordingDeviceManager.h"

platform::concurrency::Task<void> RecordingCaptureDevicePermissionHelper::requestAuthorization() {
  executor_.assertCurrent();
  ++requests_;
  if (restricted_) throw Error(Error::Case::restricted);
  co_return;
}

RecordingDeviceManager::RecordingDeviceManager(StreamDeck streamDeck, std::function<void(const std::string&)> observer)
    : streamDeck_(std::move(streamDeck)), observer_(std::move(observer)) {
  if (streamDeck_.start) streamDeck_.start();
}

void RecordingDeviceManager::record(std::string call) {
  if (observer_) observer_(call);
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

platform::concurrency::Task<void> RecordingDeviceManager::activateCameraExtension() {
  executor_.assertCurrent();
  record("activate");
  co_return;
}

platform::concurrency::Task<void> RecordingDeviceManager::deactivateCameraExtension() {
  executor_.assertCurrent();
  record("deactivate");
  co_return;
}

platform::concurrency::Task<void> RecordingDeviceManager::updateCorvelWithVirtualCamera() {
  executor_.assertCurrent();
  std::optional<platform::concurrency::Promise<>> hold;
  {
    std::lock_guard lock(mutex_);
    hold = hold_;
  }
  if (hold) co_await hold->wait();
  record("updateCorvelWithVirtualCamera");
}

platform::concurrency::Task<void> RecordingDeviceManager::updateCorvelWithAppCapabilities() {
  executor_.assertCurrent();
  record("updateCorvelWithAppCapabilities");
  co_return;
}

platform::concurrency::Task<void> RecordingDeviceManager::startDevices() {
  executor_.assertCurrent();
  record("startDevices");
  co_return;
}

platform::concurrency::Task<void> RecordingDeviceManager::stopDevices() {
  executor_.assertCurrent();
  record("stopDevices");
  co_return;
}

void RecordingDeviceManager::stopStreamDeckManager() {
  record("stopStreamDeckManager");
  if (streamDeck_.stop) streamDeck_.stop();
}

void RecordingDeviceManager::holdRecordUpdates() {
  std::lock_guard lock(mutex_);
  hold_.emplace();
}

void RecordingDeviceManager::releaseRecordUpdates() {
  std::optional<platform::concurrency::Promise<>> hold;
  {
    std::lock_guard lock(mutex_);
    hold = std::move(hold_);
    hold_.reset();
  }
  if (hold) hold->resolve();
}

std::vector<std::string> RecordingDeviceManager::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
