#pragma once

#include "app/ScreenShare/ScreenSharePickerViewController.h"
#include "platform/appkit/Alert.h"
#include "platform/concurrency/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/observe/SubscriptionSet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The name of the notification that asks for the picker; its object is the page's request
// identifier as a number.
inline constexpr const char* kShowScreensharePickerNotification = "Show Screenshare Picker";

// A reply to the page's screen-share request as the interprocess messenger's screen-share
// message is made from it: action 0 for a choice and 1 for a cancel, content 1 for a display,
// 2 for a window and 0 for none.
struct ScreenShareReply {
  unsigned action = 0;
  std::int32_t requestID = 0;
  unsigned content = 0;
  std::optional<std::string> argument;
  std::optional<std::string> title;
  std::optional<std::string> processName;
  friend bool operator==(const ScreenShareReply&, const ScreenShareReply&) = default;
};

// Shows the picker sheet for the page's screen-share request on the application's current main
// window, sends the page the reply and closes the sheet. It keeps no state of its own: a sheet
// is found again through its controller. Main thread only.
class ScreenSharePickerManager : public ScreenSharePickerViewControllerDelegate,
                                 public std::enable_shared_from_this<ScreenSharePickerManager> {
 public:
  // Hands a reply to the page.
  using ReplySender = std::function<void(const ScreenShareReply&)>;
  // The application's sender: the interprocess messenger's screen-share message.
  static ReplySender messengerReplySender();

  explicit ScreenSharePickerManager(ReplySender sendReply = messengerReplySender(),
                                    platform::concurrency::Clock& clock = platform::concurrency::systemClock());

  // The notification's object as a request identifier (an integer number, or a floating-point
  // one that holds an integer); nothing happens for any other object.
  void showScreenSharePicker(const platform::foundation::Notification& notification);
  // A sheet on the current main window; with none, or while that window has a sheet, one fault
  // line and no reply.
  void showScreenSharePicker(std::int64_t requestID);

  void screenSharePickerViewController(ScreenSharePickerViewController& controller, const SCDisplay& selectedDisplay,
                                       const std::optional<std::string>& withTitle) override;
  void screenSharePickerViewController(ScreenSharePickerViewController& controller,
                                       const SCWindow& selectedWindow) override;
  void screenSharePickerViewController(ScreenSharePickerViewController& controller,
                                       const AVCaptureDevice& selectedDevice) override;
  void screenSharePickerViewControllerDidCancel(ScreenSharePickerViewController& controller) override;

  void shareDisplay(std::uint32_t displayID, const std::string& withTitle, std::int64_t inResponseToRequest);
  void shareWindow(std::uint32_t windowID, const std::string& withTitle, const std::string& processName,
                   std::int64_t inResponseToRequest);
  void cancelScreenShareInResponseToRequest(std::int64_t requestID);
  void closeScreenSharePicker(ScreenSharePickerViewController& screenSharePickerViewController,
                              platform::appkit::ModalResponse returnCode);

 private:
  void send(ScreenShareReply reply);

  ReplySender sendReply_;
  platform::concurrency::Clock& clock_;
};

// The application delegate's observation of "Show Screenshare Picker": each notification,
// through the main queue, goes to the manager that `manager` gives (made on first use by the
// caller, held weakly by the observation through the caller's own object). The token goes into
// `subscriptions`.
void observeScreenSharePickerRequests(platform::foundation::NotificationCenter& center,
                                      platform::observe::SubscriptionSet& subscriptions,
                                      std::function<std::shared_ptr<ScreenSharePickerManager>()> manager);
