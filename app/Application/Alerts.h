#pragma once

#include <exception>
#include <optional>
#include <string>

// The application delegate's answers to the relaunch and restart requests of the page and the
// device manager, and to the onboarding window. Main thread; the alerts are modal.
namespace Alerts {

// "Quit & Reopen" (the default) relaunches; "Later" (Escape) does nothing. A relaunch that fails
// is shown in an alert for its error.
void showRelaunchAlert(const std::string& messageText, const std::optional<std::string>& informativeText);

// The page's relaunch request: the camera installation's texts, every time.
void showRelaunchRequestAlert();
// The restart request, every time it is asked for ("Restart Now", "Restart Later").
void showRebootRequestAlert();

// The device manager's restart request: shown while `rebootAlertNotShown` is true, which is then
// cleared; so at most once per run.
void deviceManagerRequestsReboot(bool& rebootAlertNotShown);

// The onboarding window's relaunch: a failure is logged ("Failed to relaunch app"), no alert.
void onboardingRelaunch();

// The platform's alert for an error: its description as the message, one "OK" button.
void showAlertForError(const std::exception& error);

}  // namespace Alerts
