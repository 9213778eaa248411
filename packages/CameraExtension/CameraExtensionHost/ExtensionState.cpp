// The extension state and the request manager's errors.

#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionRequestManager.h"

namespace CameraExtensionHost {

using ExtensionState = SystemExtensionRequestManager::ExtensionState;
using Error = SystemExtensionRequestManager::Error;

// Keeps the exception itself rather than its text; description() turns it into words each time it
// is called.
ExtensionState ExtensionState::error(std::exception_ptr error) { return ExtensionState(Case::error, std::move(error)); }

std::string ExtensionState::description() const {
  // There is no default label, so a compiler that checks enum switches can point out a case added
  // without a text. The return after the switch only serves values outside the listed cases.
  switch (case_) {
    case Case::error:
      return "Error: " + Common::localizedDescription(error_);
    case Case::unknown:
      return "Unknown";
    case Case::notInstalled:
      return "Not installed";
    case Case::awaitingUserApproval:
      return "Awaiting user approval";
    case Case::installing:
      return "Installing";
    case Case::installed:
      return "Installed";
    case Case::disabled:
      return "Disabled";
    case Case::requiresReboot:
      return "Requires reboot";
    case Case::needsUpdate:
      return "Needs update";
    case Case::uninstalling:
      return "Uninstalling";
  }
  return "Unknown";
}

// Excludes just three cases, so everything else may install: error and unknown allow a retry,
// needsUpdate allows the newer copy to be put in, and awaitingUserApproval allows asking again. A
// new case is allowed unless it is added here.
bool ExtensionState::allowsInstallation() const {
  return case_ != Case::installing && case_ != Case::installed && case_ != Case::requiresReboot;
}

// Not the opposite of allowsInstallation(): unknown, error and needsUpdate allow both, while
// installing, installed and requiresReboot allow only removal. notInstalled allows only
// installation, and so does uninstalling.
bool ExtensionState::allowsUninstallation() const { return case_ != Case::notInstalled && case_ != Case::uninstalling; }

// The order must follow the positions that serve as codes, so failedWithInconsistentRequestUpdate,
// third here, has code 2. The unknown state in the first sample is a filler for its associated
// value.
const std::vector<Error>& Error::allCases() {
  static const std::vector<Error> all = {
      failedWithRequestUnavailableInCurrentState(ExtensionState::unknown()),
      failedWithRequestUnavailableWhileRequestIsPending(),
      failedWithInconsistentRequestUpdate(),
      failedWithNonCriticalInconsistentRequestUpdate(),
      unknownState(),
  };
  return all;
}

// Every case has a name, so that each case's code is its position (0 to 4).
std::optional<std::string_view> Error::caseName() const {
  switch (case_) {
    case Case::failedWithRequestUnavailableInCurrentState:
      return "failedWithRequestUnavailableInCurrentState";
    case Case::failedWithRequestUnavailableWhileRequestIsPending:
      return "failedWithRequestUnavailableWhileRequestIsPending";
    case Case::failedWithInconsistentRequestUpdate:
      return "failedWithInconsistentRequestUpdate";
    case Case::failedWithNonCriticalInconsistentRequestUpdate:
      return "failedWithNonCriticalInconsistentRequestUpdate";
    case Case::unknownState:
      return "unknownState";
  }
  return std::nullopt;
}

std::string Error::errorMessage() const {
  // Only the first case has a variable part. If it carries no state, the text ends in "Unknown",
  // so the optional is never read while empty.
  switch (case_) {
    case Case::failedWithRequestUnavailableInCurrentState:
      return "Request cannot be submitted in current state: " +
             state_.value_or(ExtensionState::unknown()).description();
    case Case::failedWithRequestUnavailableWhileRequestIsPending:
      return "Request cannot be submitted while another request is pending.";
    case Case::failedWithInconsistentRequestUpdate:
      return "Request update is inconsistent.";
    case Case::failedWithNonCriticalInconsistentRequestUpdate:
      return "Request update is inconsistent, but deemed non-critical.";
    case Case::unknownState:
      return "State is unknown.";
  }
  return {};
}

}  // namespace CameraExtensionHost
