#pragma once

#include "packages/Common/BaseError.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Task.h"
#include "platform/coremediaio/ObjectSystem.h"
#include "platform/coremediaio/Types.h"
#include "platform/foundation/Uuid.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace CameraExtensionHost {

// A CoreMediaIO object identifier with the reads the application makes of it. Every property is
// addressed as {selector, global scope, main element}. The reads are synchronous requests to the
// object system (the process's, unless another is given) and keep no state.
class CMIOObjectID {
 public:
  // The device is unavailable after all attempts of retrieveDeviceID.
  class DeviceIDRetrievalError : public Common::BaseErrorOf<DeviceIDRetrievalError> {
   public:
    enum class Case { deviceIDUnavailableAfterMultipleAttempts = 0 };
    static constexpr Case deviceIDUnavailableAfterMultipleAttempts = Case::deviceIDUnavailableAfterMultipleAttempts;
    DeviceIDRetrievalError(Case value = deviceIDUnavailableAfterMultipleAttempts) : case_(value) {}
    int errorCode() const override { return static_cast<int>(case_); }
    std::string errorMessage() const override { return "Camera extension is unavailable after multiple attempts."; }

   private:
    Case case_;
  };

  // Without an object system, the process's (ObjectSystem::shared(), made at the first read).
  CMIOObjectID() = default;
  explicit CMIOObjectID(platform::coremediaio::ObjectID value) : value_(value) {}
  CMIOObjectID(platform::coremediaio::ObjectID value, platform::coremediaio::ObjectSystem& system)
      : value_(value), system_(&system) {}

  platform::coremediaio::ObjectID value() const { return value_; }
  platform::coremediaio::ObjectSystem& system() const {
    return system_ ? *system_ : platform::coremediaio::ObjectSystem::shared();
  }
  friend bool operator==(const CMIOObjectID& a, const CMIOObjectID& b) { return a.value_ == b.value_; }

  // The property's bytes as the data read returned them (there may be none); none when the
  // object has no such property (silently) or when a read fails (one line on standard output with
  // the status).
  std::optional<std::vector<std::uint8_t>> propertyData(platform::coremediaio::FourCharCode selector) const;
  // The bytes as consecutive 32-bit identifiers in host byte order (whole groups of four); none
  // for no bytes.
  std::optional<std::vector<CMIOObjectID>> objectIDs(platform::coremediaio::FourCharCode selector) const;
  // The bytes as a text; none unless they are UTF-8, and none for no bytes unless the property
  // holds the empty text.
  std::optional<std::string> stringProperty(platform::coremediaio::FourCharCode selector) const;
  // The process identifiers of a source stream's "scpi"; empty when it cannot be read.
  std::set<std::int32_t> streamingClientPIDs() const;

  // Of this device, the first stream (in the device's order) whose name is `name`.
  std::optional<CMIOObjectID> streamID(const std::string& name) const;

  // The first device in the system object's list whose unique identifier is the UUID's
  // canonical upper-case text, compared exactly.
  static std::optional<CMIOObjectID> deviceID(
      const platform::foundation::Uuid& uuid,
      platform::coremediaio::ObjectSystem& system = platform::coremediaio::ObjectSystem::shared());

  // The same lookup, `attempts` times, `interval` of `clock` apart, on the awaiting coroutine's
  // executor. Throws DeviceIDRetrievalError at once for fewer than 1 attempt, else one interval
  // after the last failed lookup; a cancelled wait ends it with the cancellation error
  // (boost::system::system_error, operation_aborted) and no further lookup.
  static platform::concurrency::Task<CMIOObjectID> retrieveDeviceID(
      platform::foundation::Uuid uuid, std::int64_t attempts, platform::concurrency::Duration interval,
      platform::concurrency::Clock& clock = platform::concurrency::systemClock(),
      platform::coremediaio::ObjectSystem& system = platform::coremediaio::ObjectSystem::shared());

 private:
  platform::coremediaio::ObjectID value_ = platform::coremediaio::kObjectUnknown;
  platform::coremediaio::ObjectSystem* system_ = nullptr;
};

// The device-identifier type: the same identifiers and reads.
using CMIODeviceID = CMIOObjectID;

// The decimal signed 32-bit integer a text holds: an optional leading "+" or "-", digits only, in
// range; none otherwise.
std::optional<std::int32_t> parseProcessIdentifier(std::string_view text);

}  // namespace CameraExtensionHost
