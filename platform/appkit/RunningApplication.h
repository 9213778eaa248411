#pragma once

// The running applications of the system. A process has a running-application object only when
// its executable lies in a bundle's Contents/MacOS/ folder beside an information dictionary
// (Contents/Info.json); other processes have none. Tests register applications of their own.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform::appkit {

class RunningApplication {
 public:
  RunningApplication(pid_t processIdentifier, std::optional<std::string> bundleIdentifier,
                     std::optional<std::string> localizedName, std::optional<std::filesystem::path> bundleURL)
      : processIdentifier_(processIdentifier),
        bundleIdentifier_(std::move(bundleIdentifier)),
        localizedName_(std::move(localizedName)),
        bundleURL_(std::move(bundleURL)) {}

  // This process as a running application: its main bundle's (none of its values without one).
  static RunningApplication current();
  // The application of a live process: a registered one, else the one its executable's bundle
  // describes; none for a process without one, or one that is gone. Any thread.
  static std::shared_ptr<const RunningApplication> withProcessIdentifier(pid_t pid);

  pid_t processIdentifier() const { return processIdentifier_; }
  // "CFBundleIdentifier".
  const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
  // The name the desktop shows: "CFBundleDisplayName", else "CFBundleName" (non-empty texts
  // only); none without either.
  const std::optional<std::string>& localizedName() const { return localizedName_; }
  const std::optional<std::filesystem::path>& bundleURL() const { return bundleURL_; }

  // Equal when they describe the same application process.
  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;

  // For tests: the application that withProcessIdentifier gives for the process (null forgets it,
  // so that the process is looked up again).
  static void registerForTesting(pid_t pid, std::shared_ptr<const RunningApplication> application);
  static void clearRegisteredForTesting();

 private:
  pid_t processIdentifier_;
  std::optional<std::string> bundleIdentifier_;
  std::optional<std::string> localizedName_;
  std::optional<std::filesystem::path> bundleURL_;
};

}  // namespace platform::appkit
