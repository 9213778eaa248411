#pragma once

#include "platform/concurrency/Clock.h"

#include <optional>
#include <string>

namespace CameraExtensionHost {

// Asks the user in a modal alert whether to restart now and, if so, sends the restart event to
// the system process (here the system-extension "system", whose restart completes what waits for
// one). Main thread only.
class SystemExtensionRestartHelper {
 public:
  // The user default holding when the alert was last shown: seconds since 2001-01-01 00:00 UTC.
  static constexpr const char* kRestartAlertLastShownKey = "RestartAlertLastShown";

  // `clock` gives the time written to the user defaults.
  explicit SystemExtensionRestartHelper(platform::concurrency::Clock& clock = platform::concurrency::systemClock())
      : clock_(clock) {}

  // Shows the alert ("Restart Now", the default, and "Restart Later"), writing the time first;
  // returns when it is dismissed and, after "Restart Now", the restart event was sent or failed.
  void showSystemRestartAlert(const std::string& messageText, const std::optional<std::string>& informativeText);

 private:
  void restart();
  void showRestartFailed();

  platform::concurrency::Clock& clock_;
};

}  // namespace CameraExtensionHost
