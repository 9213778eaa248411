/*
 * Offers a restart in a modal alert and, if the first button is chosen, sends a restart Apple
 * event to the system process. Control runs in one line: save the time, run the alert, build the
 * target and the event, send it. A failure while building or sending is logged and shown in a
 * second alert posted to the main loop; the caller gets no result.
 */
#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionRestartHelper.h"

#include "packages/CameraExtension/CameraExtensionHost/HostLogger.h"
#include "platform/appkit/Alert.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/coreservices/AppleEvents.h"
#include "platform/foundation/UserDefaults.h"

#include <chrono>

namespace CameraExtensionHost {

namespace cs = platform::coreservices;

namespace {

// The text in the user's language; the English text is the key and the text shown without a
// translation (there are none yet).
std::string localized(const char* text, const char* /*comment*/) { return text; }

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double kReferenceDateSince1970 = 978307200.0;

}  // namespace

void SystemExtensionRestartHelper::showSystemRestartAlert(const std::string& messageText,
                                                          const std::optional<std::string>& informativeText) {
  platform::appkit::Alert alert;
  alert.messageText = messageText;
  alert.informativeText = informativeText.value_or("");
  // The order of the two buttons matters: the one added first is reported as
  // alertFirstButtonReturn, the answer that triggers the restart below.
  alert.addButton(localized("Restart Now", "Restart Now button title"));
  alert.addButton(localized("Restart Later", "Restart Later button title"));

  // Shifts the epoch from 1970 to 2001: 978393600 becomes 86400, one day after the reference date.
  const auto sinceEpoch = std::chrono::duration<double>(clock_.wallNow().time_since_epoch()).count();
  // Stored before runModal(), which blocks until the alert is dismissed, so the time is kept
  // whichever button is pressed.
  platform::foundation::UserDefaults::standard()->setDouble(kRestartAlertLastShownKey,
                                                            sinceEpoch - kReferenceDateSince1970);

  if (alert.runModal() == platform::appkit::alertFirstButtonReturn) restart();
}

void SystemExtensionRestartHelper::restart() {
  auto logger = HostLogger::shared();
  logger->logMessage("Rebooting...", HostLogger::Level::info);

  const cs::ProcessSerialNumber systemProcess{0, cs::kSystemProcess};
  cs::AEAddressDesc target;
  if (const cs::OSErr status =
          cs::AECreateDesc(cs::typeProcessSerialNumber, &systemProcess, sizeof systemProcess, &target);
      status != cs::noErr) {
    logger->logMessage("Failed to Create AEDescriptor with code: " + std::to_string(status), HostLogger::Level::error);
    showRestartFailed();
    return;
  }

  cs::AppleEvent event;
  if (cs::AECreateAppleEvent(cs::kCoreEventClass, cs::kAERestart, &target, cs::kAutoGenerateReturnID,
                             cs::kAnyTransactionID, &event) != cs::noErr) {
    logger->logMessage("Failed to create raw AppleEvent to restart", HostLogger::Level::error);
    showRestartFailed();
    return;
  }

  // With kAENoReply the call does not wait for an answer, so noErr means the event was sent, not
  // that the restart has begun.
  if (const cs::OSStatus status = cs::AESendMessage(&event, nullptr, cs::kAENoReply, 0); status != cs::noErr) {
    logger->logMessage("Failed to send restart AppleEvent with code: " + std::to_string(status),
                       HostLogger::Level::error);
    showRestartFailed();
  }
}

// The posted task captures nothing, so it does not depend on this helper still existing when it
// runs.
void SystemExtensionRestartHelper::showRestartFailed() {
  // As a task of the main thread: the alert comes after restart() has returned.
  platform::concurrency::MainLoop::main().post([] {
    platform::appkit::Alert alert;
    alert.messageText = localized("velto could not restart your Mac", "velto could not restart your Mac");
    alert.informativeText = localized("Please try restarting manually", "Please try restarting manually");
    alert.runModal();
  });
}

}  // namespace CameraExtensionHost
