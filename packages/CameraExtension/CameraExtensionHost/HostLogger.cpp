/*
 * Turns log calls into entries and keeps the camera host's current logger. logMessage() and
 * logError() build the line and the caller's location and pass both to the virtual write(), so an
 * installed logger implements just that one method. The current logger lives in one slot under a
 * mutex, and a standard-error logger is created in it on first use or after a reset.
 */
#include "packages/CameraExtension/CameraExtensionHost/HostLogger.h"

#include "packages/Common/BaseError.h"

#include <iostream>
#include <mutex>
#include <utility>

namespace CameraExtensionHost {
namespace {

class StandardErrorLogger final : public HostLogger {
 protected:
  void write(Entry entry) override {
    std::clog << "[" << platform::oslog::toString(entry.level) << "] ["
              << entry.location.value_or("CameraExtensionHost") << "] " << entry.message << '\n';
  }
};

// Guards the slot; shared() and setShared() must hold it for as long as they use the reference
// from sharedSlot().
std::mutex sharedMutex;

std::shared_ptr<HostLogger>& sharedSlot() {
  static std::shared_ptr<HostLogger> slot;
  return slot;
}

}  // namespace

void HostLogger::logMessage(std::string message, Level level, unsigned targets, std::optional<std::string> location,
                            std::source_location caller) {
  write(Entry{std::move(message), level, targets, std::move(location), nullptr, std::nullopt, caller.file_name(),
              caller.function_name(), static_cast<unsigned>(caller.line())});
}

void HostLogger::logError(std::exception_ptr error, std::optional<std::string> messagePrefix, Level level,
                          unsigned targets, std::optional<std::string> location, std::source_location caller) {
  // Computed before the exception is moved into the entry. With prefix "Start" and description "No
  // camera." the line reads "Start: No camera."
  const std::string description = Common::localizedDescription(error);
  std::string message = messagePrefix ? *messagePrefix + ": " + description : description;
  write(Entry{std::move(message), level, targets, std::move(location), std::move(error), std::move(messagePrefix),
              caller.file_name(), caller.function_name(), static_cast<unsigned>(caller.line())});
}

std::shared_ptr<HostLogger> HostLogger::shared() {
  std::lock_guard lock(sharedMutex);
  auto& slot = sharedSlot();
  if (!slot) slot = std::make_shared<StandardErrorLogger>();
  // Returned by value, so a caller keeps its logger alive even if setShared() replaces it
  // meanwhile.
  return slot;
}

void HostLogger::setShared(std::shared_ptr<HostLogger> logger) {
  std::lock_guard lock(sharedMutex);
  sharedSlot() = std::move(logger);
}

}  // namespace CameraExtensionHost
