/*
 * Captures log entries in memory behind one mutex, so that a test can read back what was logged
 * while a scope object lived. The scope object registers the recorder as the shared logger when it
 * is built, gives access to it in between, and passes null as the shared logger at its end.
 */
#pragma once

#include "packages/CameraExtension/CameraExtensionHost/HostLogger.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace CameraExtensionHost::testing {

// Keeps every call, for tests; installs itself as the shared logger for its life.
class RecordingHostLogger final : public HostLogger {
 public:
  std::vector<Entry> entries() const {
    // The result is a copy made under the lock, so a caller can walk it while other threads go on
    // writing.
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& entry : entries_) result.push_back(entry.message);
    return result;
  }

 protected:
  void write(Entry entry) override {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Installs a recording logger for a scope.
class ScopedRecordingHostLogger {
 public:
  ScopedRecordingHostLogger() : logger_(std::make_shared<RecordingHostLogger>()) { HostLogger::setShared(logger_); }
  ~ScopedRecordingHostLogger() { HostLogger::setShared(nullptr); }
  RecordingHostLogger& operator*() const { return *logger_; }
  RecordingHostLogger* operator->() const { return logger_.get(); }

 private:
  std::shared_ptr<RecordingHostLogger> logger_;
};

}  // namespace CameraExtensionHost::testing
