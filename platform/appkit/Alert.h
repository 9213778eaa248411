#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appkit/Menu.h"

namespace platform::appkit {

class Window;

enum class AlertStyle { warning = 0, informational = 1, critical = 2 };

using ModalResponse = long;
inline constexpr ModalResponse alertFirstButtonReturn = 1000;
inline constexpr ModalResponse alertSecondButtonReturn = 1001;
inline constexpr ModalResponse alertThirdButtonReturn = 1002;

// A button of an alert.
struct AlertButton {
  std::string title;
  // Marks a button that destroys something (shown in red by the platform).
  bool hasDestructiveAction = false;
  // The key that presses it. The platform gives the first button Return ("\r") and a button
  // titled "Cancel" Escape ("\x1b"); either may be set otherwise.
  std::string keyEquivalent;

  friend bool operator==(const AlertButton&, const AlertButton&) = default;
};

inline constexpr const char* kReturnKeyEquivalent = "\r";
inline constexpr const char* kEscapeKeyEquivalent = "\x1b";

// A modal alert. Nobody sits at a headless screen, so an alert is answered by the process's
// alert responder: in a real run the logging responder, which writes the alert to standard
// error and takes the button that cancels (the one Escape presses) or, without one, the default
// button; in tests a scripted responder. Main thread only.
class Alert {
 public:
  std::string messageText;
  std::string informativeText;
  AlertStyle alertStyle = AlertStyle::warning;
  bool showsSuppressionButton = false;
  std::string suppressionButtonTitle = "Do not show this message again";
  // The suppression check box after the alert was answered.
  ControlStateValue suppressionButtonState = ControlStateValue::off;

  // Adds a button at the right end and returns it (it stays valid while the alert lives); the
  // first one is the default (Return) button.
  AlertButton& addButton(std::string title);
  // The buttons in order. An alert shown without buttons gets one "OK" button.
  const std::deque<AlertButton>& buttons() const { return buttons_; }
  AlertButton& button(std::size_t index) { return buttons_.at(index); }
  std::vector<std::string> buttonTitles() const;

  // Shows the alert and returns the answer: alertFirstButtonReturn + the button's index.
  ModalResponse runModal();
  // Shows the alert as a sheet on the window; the completion receives the answer.
  void beginSheetModal(Window& window, std::function<void(ModalResponse)> completion);

 private:
  ModalResponse show(Window* sheetWindow);

  std::deque<AlertButton> buttons_;
};

// An answer to one alert.
struct AlertAnswer {
  ModalResponse response = alertFirstButtonReturn;
  // Whether the suppression check box was ticked (only where the alert shows one).
  bool suppress = false;
};

// Answers the alerts of the process.
class AlertResponder {
 public:
  virtual ~AlertResponder() = default;
  // `sheetWindow` is the window of a sheet; null for a modal alert.
  virtual AlertAnswer answer(const Alert& alert, const Window* sheetWindow) = 0;

  // The responder in use (the logging responder unless replaced); null restores the logging one.
  static std::shared_ptr<AlertResponder> current();
  static void setCurrent(std::shared_ptr<AlertResponder> responder);
};

// The responder of a real run: writes the alert to standard error ("Alert: " and its texts and
// buttons) and takes the button Escape presses when there is one, else the default button, so
// that a run nobody watches never confirms anything; the suppression box stays unticked.
class LoggingAlertResponder final : public AlertResponder {
 public:
  AlertAnswer answer(const Alert& alert, const Window* sheetWindow) override;
};

// The responder of tests: each alert must have been scripted, in order, by its message text
// and the title of the button to press. An alert that comes unscripted, or with another message,
// or whose button does not exist, is reported to the failure handler (which aborts the process
// unless replaced) and answered with the default button.
class ScriptedAlertResponder final : public AlertResponder {
 public:
  using FailureHandler = std::function<void(const std::string& description)>;

  explicit ScriptedAlertResponder(FailureHandler onFailure = {});

  void expect(std::string messageText, std::string buttonTitle, bool suppress = false);

  // One shown alert as the responder saw it.
  struct Shown {
    std::string messageText;
    std::string informativeText;
    // The titles.
    std::vector<std::string> buttons;
    bool asSheet = false;
    ModalResponse response = alertFirstButtonReturn;
    AlertStyle alertStyle = AlertStyle::warning;
    // The buttons with their flags and keys.
    std::vector<AlertButton> buttonDetails;
    bool showsSuppressionButton = false;
    std::string suppressionButtonTitle;
  };
  std::vector<Shown> shown() const;
  // How many scripted answers have not been used yet.
  std::size_t pendingCount() const;

  AlertAnswer answer(const Alert& alert, const Window* sheetWindow) override;

 private:
  struct Expectation {
    std::string messageText;
    std::string buttonTitle;
    bool suppress;
  };
  mutable std::mutex mutex_;
  FailureHandler onFailure_;
  std::deque<Expectation> expected_;
  std::vector<Shown> shown_;
};

// Installs a responder for a scope and restores the previous one afterwards.
class ScopedAlertResponder {
 public:
  explicit ScopedAlertResponder(std::shared_ptr<AlertResponder> responder);
  ~ScopedAlertResponder();
  ScopedAlertResponder(const ScopedAlertResponder&) = delete;
  ScopedAlertResponder& operator=(const ScopedAlertResponder&) = delete;

 private:
  std::shared_ptr<AlertResponder> previous_;
};

}  // namespace platform::appkit
