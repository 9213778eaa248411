/*
 * Turns a notification into a picker sheet on the main window, and the choice of a display or
 * window, or a cancel, into a reply to the page. The observer at the end asks for the manager and
 * passes the notification on; the manager makes a controller that carries the request identifier
 * and becomes its delegate. The controller's callbacks read the identifier back, send the reply
 * and then close the sheet. The controller handed to a callback is the only link to its request
 * and its window.
 */
#include "app/ScreenShare/ScreenSharePickerManager.h"

#include "app/Application/ApplicationExtensions.h"
#include "app/InterprocessMessage/InterprocessMessage.h"
#include "app/Logger/Logger.h"
#include "packages/Common/NotificationCenterExtensions.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"

#include <cmath>
#include <limits>

namespace {

// The request identifier in a notification's object: an integer of any width, or a
// floating-point number holding one in range.
std::optional<std::int64_t> requestIdentifier(const platform::foundation::Notification& notification) {
  // std::int64_t names either long or long long depending on the platform, so the attempts below
  // list all three and cover whichever of them is a type of its own.
  if (const auto* v = notification.objectAs<std::int32_t>()) return *v;
  if (const auto* v = notification.objectAs<std::int64_t>()) return *v;
  if (const auto* v = notification.objectAs<long>()) return static_cast<std::int64_t>(*v);
  if (const auto* v = notification.objectAs<long long>()) return static_cast<std::int64_t>(*v);
  if (const auto* v = notification.objectAs<std::uint32_t>()) return static_cast<std::int64_t>(*v);
  if (const auto* v = notification.objectAs<short>()) return static_cast<std::int64_t>(*v);
  if (const auto* v = notification.objectAs<double>()) {
    // The largest int64 has no exact double and rounds up to 2^63, already out of range, hence >=
    // here; the minimum, -2^63, is exact and allowed. NaN and infinities are turned away too, as
    // casting a value the integer can't hold is undefined.
    if (!std::isfinite(*v) || *v < static_cast<double>(std::numeric_limits<std::int64_t>::min()) ||
        *v >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(*v);
  }
  return std::nullopt;
}

}  // namespace

ScreenSharePickerManager::ReplySender ScreenSharePickerManager::messengerReplySender() {
  return [](const ScreenShareReply& reply) {
    InterprocessMessenger::sharedMessenger()->sendInterprocessMessage(
        std::make_shared<ScreenShareMediaInterprocessMessage>(reply.action, reply.requestID, reply.content,
                                                              reply.argument, reply.title, reply.processName));
  };
}

ScreenSharePickerManager::ScreenSharePickerManager(ReplySender sendReply, platform::concurrency::Clock& clock)
    : sendReply_(std::move(sendReply)), clock_(clock) {}

void ScreenSharePickerManager::showScreenSharePicker(const platform::foundation::Notification& notification) {
  if (const auto requestID = requestIdentifier(notification)) showScreenSharePicker(*requestID);
}

void ScreenSharePickerManager::showScreenSharePicker(std::int64_t requestID) {
  auto mainWindow = currentMainWindow(platform::appkit::Application::shared());
  if (!mainWindow) {
    Logger().logMessage("Couldn't find main window to attach share sheet.", LogLevel::fault);
    return;
  }
  if (mainWindow->attachedSheet()) {
    Logger().logMessage("Can't show share sheet as main window already has a share sheet.", LogLevel::fault);
    return;
  }
  auto picker = ScreenSharePickerViewController::make(requestID, clock_);
  // Set before the sheet is shown, so an early answer finds its delegate. weak_from_this() is
  // empty unless a shared_ptr owns the manager, and then choices and cancels would reach nobody.
  picker->setDelegate(weak_from_this());
  auto sheet = platform::appkit::Window::create(platform::appkit::Rect{});
  sheet->setReleasedWhenClosed(false);
  sheet->setContentViewController(picker);
  mainWindow->beginSheet(sheet);
}

void ScreenSharePickerManager::screenSharePickerViewController(ScreenSharePickerViewController& controller,
                                                               const SCDisplay& selectedDisplay,
                                                               const std::optional<std::string>& withTitle) {
  shareDisplay(selectedDisplay.displayID, withTitle.value_or("Unknown"), controller.requestID());
  closeScreenSharePicker(controller, 1);
}

void ScreenSharePickerManager::screenSharePickerViewController(ScreenSharePickerViewController& controller,
                                                               const SCWindow& selectedWindow) {
  // Only a missing title becomes "Unknown"; an empty one is sent as it is.
  const std::string title = selectedWindow.title.value_or("Unknown");
  const std::string processName =
      selectedWindow.owningApplication ? selectedWindow.owningApplication->applicationName : "Unknown";
  shareWindow(selectedWindow.windowID, title, processName, controller.requestID());
  closeScreenSharePicker(controller, 1);
}

void ScreenSharePickerManager::screenSharePickerViewController(ScreenSharePickerViewController& controller,
                                                               const AVCaptureDevice& selectedDevice) {
  (void)selectedDevice.localizedName;  // a device is never offered; the page hears nothing of one
  closeScreenSharePicker(controller, 1);
}

void ScreenSharePickerManager::screenSharePickerViewControllerDidCancel(ScreenSharePickerViewController& controller) {
  // The reply goes first: closing can end early with just a log line, and the page has its answer
  // by then.
  cancelScreenShareInResponseToRequest(controller.requestID());
  closeScreenSharePicker(controller, 0);
}

void ScreenSharePickerManager::shareDisplay(std::uint32_t displayID, const std::string& withTitle,
                                            std::int64_t inResponseToRequest) {
  // Display 5 goes out as "screen:5:0", with no process name, unlike a window.
  send({0, static_cast<std::int32_t>(inResponseToRequest), 1, "screen:" + std::to_string(displayID) + ":0", withTitle,
        std::nullopt});
}

void ScreenSharePickerManager::shareWindow(std::uint32_t windowID, const std::string& withTitle,
                                           const std::string& processName, std::int64_t inResponseToRequest) {
  // Window 42 goes out as "window:42:0".
  send({0, static_cast<std::int32_t>(inResponseToRequest), 2, "window:" + std::to_string(windowID) + ":0", withTitle,
        processName});
}

void ScreenSharePickerManager::cancelScreenShareInResponseToRequest(std::int64_t requestID) {
  send({1, static_cast<std::int32_t>(requestID), 0, std::nullopt, std::nullopt, std::nullopt});
}

void ScreenSharePickerManager::send(ScreenShareReply reply) {
  // Calling an empty std::function throws, so a manager made without a sender drops its replies
  // instead.
  if (sendReply_) sendReply_(reply);
}

void ScreenSharePickerManager::closeScreenSharePicker(ScreenSharePickerViewController& screenSharePickerViewController,
                                                      platform::appkit::ModalResponse returnCode) {
  const auto& view = screenSharePickerViewController.viewIfLoaded();
  platform::appkit::Window* window = view ? view->window() : nullptr;
  if (!window) {
    Logger().logMessage("Can't close share sheet because view window is unavailable.", LogLevel::fault);
    return;
  }
  // The shared pointer keeps the window alive through both calls below, since ending the sheet may
  // drop the parent's hold on it. A window that has no sheet parent is just closed.
  auto sheet = window->shared_from_this();
  if (auto parent = sheet->sheetParent()) parent->endSheet(*sheet, returnCode);
  sheet->close();
}

void observeScreenSharePickerRequests(platform::foundation::NotificationCenter& center,
                                      platform::observe::SubscriptionSet& subscriptions,
                                      std::function<std::shared_ptr<ScreenSharePickerManager>()> manager) {
  Common::registerHandler(center, kShowScreensharePickerNotification, subscriptions,
                          [manager = std::move(manager)](const platform::foundation::Notification& notification) {
                            // The manager is asked for at each notification, so it can be made on
                            // the first one; an empty function or a null result drops the request.
                            if (auto picker = manager ? manager() : nullptr)
                              picker->showScreenSharePicker(notification);
                          });
}
