#pragma once

#include <cstdint>
#include <string>

namespace Common {

// The capture-permission states of a media type.
enum class AVAuthorizationStatus : std::int64_t {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorized = 3,
};

// "Not Determined", "Restricted", "Denied", "Authorized"; any other value
// "AVAuthorizationStatus(rawValue: N)".
std::string description(AVAuthorizationStatus status);

}  // namespace Common
