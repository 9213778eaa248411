#pragma once

#include "app/ScreenShare/ScreenSharePickerCollectionViewController.h"
#include "app/ScreenShare/ScreenShareSource.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/ProgressIndicator.h"
#include "platform/appkit/SheetResponder.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/ViewController.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Timer.h"
#include "platform/observe/Subscription.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ScreenSharePickerViewController;

// Hears the user's choice or cancel.
class ScreenSharePickerViewControllerDelegate {
 public:
  virtual ~ScreenSharePickerViewControllerDelegate() = default;
  virtual void screenSharePickerViewController(ScreenSharePickerViewController& controller,
                                               const SCDisplay& selectedDisplay,
                                               const std::optional<std::string>& withTitle) = 0;
  virtual void screenSharePickerViewController(ScreenSharePickerViewController& controller,
                                               const SCWindow& selectedWindow) = 0;
  virtual void screenSharePickerViewController(ScreenSharePickerViewController& controller,
                                               const AVCaptureDevice& selectedDevice) = 0;
  virtual void screenSharePickerViewControllerDidCancel(ScreenSharePickerViewController& controller) = 0;
};

// The content of the screen-share sheet for one request of the page: asks for the shareable
// displays and windows, shows a spinner, the permission view, an error or the list, keeps the
// list fresh while it is shown (one refresh 1.0 s after the application's last update pass) and
// hands the choice or the cancel to its delegate. In a real run, where nobody can choose, it
// lists the sources once it has them and cancels. Main thread only.
class ScreenSharePickerViewController : public platform::appkit::ViewController,
                                        public ScreenSharePickerCollectionViewControllerDelegate,
                                        public platform::appkit::AnswersWithoutUser {
 public:
  struct State {
    enum class Kind { initial, updating, loaded, permissionsRequired, error };
    Kind kind = Kind::initial;
    // For loaded.
    std::shared_ptr<ScreenSharePickerCollectionViewController> controller;
    // For error.
    std::exception_ptr error;

    static State loaded(std::shared_ptr<ScreenSharePickerCollectionViewController> c) {
      return {Kind::loaded, std::move(c), nullptr};
    }
    static State failed(std::exception_ptr e) { return {Kind::error, nullptr, std::move(e)}; }
    // One case, and for loaded and error the same object.
    friend bool operator==(const State&, const State&) = default;
  };

  static constexpr const char* kScreenRecordingSettingsURL =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
  static constexpr platform::concurrency::Duration kRefreshDelay = std::chrono::seconds(1);

  // The only way to make one: with its interface file loaded and the application's did-update
  // notification observed (the observation holds it weakly).
  static std::shared_ptr<ScreenSharePickerViewController> make(
      std::int64_t requestID, platform::concurrency::Clock& clock = platform::concurrency::systemClock());
  ~ScreenSharePickerViewController() override;

  std::string nibName() const override { return "ScreenSharePickerViewController"; }

  std::int64_t requestID() const { return requestID_; }
  std::shared_ptr<ScreenSharePickerViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ScreenSharePickerViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  const State& state() const { return state_; }
  const std::shared_ptr<platform::appkit::View>& contentView() const { return contentView_; }
  const std::optional<ScreenShare::Source>& selectedSource() const { return selectedSource_; }
  bool needsScreenShareContentUpdate() const { return needsScreenShareContentUpdate_; }

  // Outlets of the interface file.
  std::shared_ptr<platform::appkit::View> contentViewContainer;
  std::shared_ptr<platform::appkit::View> updatingView;
  std::shared_ptr<platform::appkit::ProgressIndicator> updatingProgressIndicator;
  std::shared_ptr<platform::appkit::View> permissionsRequiredView;
  std::shared_ptr<platform::appkit::View> errorView;
  std::shared_ptr<platform::appkit::TextField> errorLabel;
  std::shared_ptr<platform::appkit::Button> createButton;

  void viewWillAppear() override;
  // "create:": the selected source goes to the delegate.
  void create(platform::appkit::Sender sender);
  // "cancel:".
  void cancel(platform::appkit::Sender sender);
  // "openSystemPreferences:": the screen-recording privacy list of the system settings.
  void openSystemPreferences(platform::appkit::Sender sender);

  // The first query: the spinner, then the list (filled by a second query at once), the
  // permission view (-3801) or the error.
  void updateContent();
  // A refresh of a shown list; a failing one changes nothing.
  void updateScreenShareContent();
  void setNeedsScreenShareContentUpdate(bool needsUpdate);

  void screenSharePickerCollectionViewController(ScreenSharePickerCollectionViewController& controller,
                                                 const std::optional<ScreenShare::Source>& selectedSource) override;
  void screenSharePickerCollectionViewControllerDoubleClicked(ScreenSharePickerCollectionViewController& controller,
                                                              const ScreenShare::Source& doubleClickedSource) override;

  void answerWithoutUser(std::function<void(const std::string& line)> log) override;

  bool connectViewOutlet(std::string_view name, std::shared_ptr<platform::appkit::View> view) override;
  bool respondsToSelector(std::string_view selector) const override;
  bool performAction(std::string_view selector, platform::appkit::Sender sender) override;

 private:
  ScreenSharePickerViewController(std::int64_t requestID, platform::concurrency::Clock& clock);
  std::shared_ptr<ScreenSharePickerViewController> self();
  void setState(State state);
  void setContentView(std::shared_ptr<platform::appkit::View> view);
  void setSelectedSource(std::optional<ScreenShare::Source> source);
  void confirm(const ScreenShare::Source& source);
  void answerIfAsked();

  const std::int64_t requestID_;
  platform::concurrency::Clock& clock_;
  std::weak_ptr<ScreenSharePickerViewControllerDelegate> delegate_;
  State state_;
  std::shared_ptr<platform::appkit::View> contentView_;
  platform::concurrency::Timer needsScreenShareContentUpdateWorkItem_;
  bool needsScreenShareContentUpdate_ = false;
  std::optional<ScreenShare::Source> selectedSource_;
  platform::observe::Subscription didUpdateObservation_;
  // Set by answerWithoutUser until the answer is given.
  std::function<void(const std::string&)> answerLog_;
  bool listFilled_ = false;
};
