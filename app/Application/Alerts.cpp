/*
 * Asks in modal alerts whether to relaunch the application or restart the Mac, and shows errors
 * the same way. The page's request supplies its texts to the general relaunch alert, which
 * relaunches only on the first button, while the onboarding path relaunches without asking. Both
 * paths catch what the relaunch throws. The functions keep no state of their own: the once-only
 * restart request relies on a flag owned by the caller.
 */
#include "app/Application/Alerts.h"

#include "app/Application/Application.h"
#include "app/Application/ApplicationExtensions.h"
#include "app/Application/MainThread.h"
#include "app/Logger/Logger.h"
#include "app/Onboarding/CameraExtensionHelpers.h"
#include "packages/Common/BaseError.h"
#include "platform/appkit/Alert.h"

namespace Alerts {

namespace {

// A BaseError gives its localized text and other exceptions give what(). The cast is made on a
// pointer, so a mismatch yields null instead of throwing.
std::string descriptionOf(const std::exception& error) {
  if (const auto* base = dynamic_cast<const Common::BaseError*>(&error)) return base->localizedDescription();
  return error.what();
}

}  // namespace

void showAlertForError(const std::exception& error) {
  platform::appkit::Alert alert;
  alert.messageText = descriptionOf(error);
  alert.alertStyle = platform::appkit::AlertStyle::warning;
  alert.addButton("OK");
  alert.runModal();
}

void showRelaunchAlert(const std::string& messageText, const std::optional<std::string>& informativeText) {
  dispatchPreconditionOnMain("NSAlert.showRelaunchAlert");
  platform::appkit::Alert alert;
  alert.messageText = messageText;
  alert.informativeText = informativeText.value_or("");
  alert.addButton("Quit & Reopen");
  alert.addButton("Later").keyEquivalent = platform::appkit::kEscapeKeyEquivalent;
  // The result names the button by its position, so "Quit & Reopen" must stay the first one added
  // for this test to mean consent.
  if (alert.runModal() != platform::appkit::alertFirstButtonReturn) return;
  try {
    relaunch(Application::shared());
  } catch (const std::exception& error) {
    showAlertForError(error);
  }
}

void showRelaunchRequestAlert() {
  dispatchPreconditionOnMain("AppDelegate::showRelaunchRequestAlert");
  showRelaunchAlert("Quit & Reopen to complete velto Camera installation?",
                    "velto Camera will not work correctly until velto has been quit and reopened.");
}

void showRebootRequestAlert() {
  dispatchPreconditionOnMain("AppDelegate::showRebootRequestAlert");
  CameraExtensionHelpers::reboot().showSystemRestartAlert(
      "Your Mac needs to be restarted",
      "After installing or updating the velto Camera extension a restart is sometimes required. That appears to be "
      "the case now. You can skip this step, however, your velto Camera may not work in other applications.");
}

void deviceManagerRequestsReboot(bool& rebootAlertNotShown) {
  dispatchPreconditionOnMain("AppDelegate::deviceManagerRequestsReboot");
  if (!rebootAlertNotShown) return;
  showRebootRequestAlert();
  rebootAlertNotShown = false;
}

void onboardingRelaunch() {
  try {
    relaunch(Application::shared());
  } catch (const std::exception& error) {
    Logger().logError(error, "Failed to relaunch app", LogLevel::error, LoggerTargets::all, "AppDelegate");
  }
}

}  // namespace Alerts
