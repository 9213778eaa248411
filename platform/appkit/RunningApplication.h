#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::appkit {

// This process as a running application.
class RunningApplication {
 public:
  static RunningApplication current() { return RunningApplication(); }

  // The name the desktop shows for it: the main bundle's "CFBundleDisplayName", else its
  // "CFBundleName" (non-empty texts only); none without either.
  std::optional<std::string> localizedName() const;
  pid_t processIdentifier() const;
};

}  // namespace platform::appkit
