#pragma once

#include <compare>
#include <optional>
#include <string>

namespace platform::foundation {

// A version of the operating system as the platform numbers it.
struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;

  friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

// "15.1.0".
std::string toString(const OperatingSystemVersion& version);

namespace ProcessInfo {

// The platform version this build stands in for: 15.1.0, the first whose system-extension
// workspace reports later changes of installed extensions (this build's stand-in "system"
// always does). Tests may pretend to run on another version.
inline constexpr OperatingSystemVersion kStandInVersion{15, 1, 0};

OperatingSystemVersion operatingSystemVersion();
bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version);

// For tests: the version the calls above answer; none goes back to kStandInVersion.
void setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version);

}  // namespace ProcessInfo

}  // namespace platform::foundation
