/*
 * Decides whether to ask the user about moving the application, builds the alert and carries out
 * the answer. presentAlert() drives it: moveRequestAlert() either throws, because the bundle is in
 * place already or the question is suppressed, or returns an alert whose first button depends on
 * the copy found in the applications folder. The chosen button comes back as an index, is turned
 * into an action through its title, and is reported to the delegate before a move or launch
 * starts. A ticked Cancel stores a record in the user defaults, which a later moveRequestAlert()
 * reads.
 */
#include "app/AppBundleMover/AppBundleMover.h"

#include "app/AppBundleMover/BundleMove.h"
#include "app/AppBundleMover/TerminateAndLaunch.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/RunningApplication.h"
#include "platform/foundation/Bundle.h"

#include <chrono>
#include <limits>

using platform::appkit::Alert;
using platform::foundation::Bundle;

namespace {

// It does not parse as an integer, so a bundle without CFBundleVersion ends in
// failedDeterminingBundleVersions, while a missing short version merely shows this text.
constexpr const char* kUnknownVersionText = "Unknown Version";

// A whole signed decimal integer: an optional "+" or "-", then digits only, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, which reaches the 64-bit minimum too.
  std::int64_t value = 0;
  constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests the step below before it can overflow, since signed overflow is undefined. At value
    // -922337203685477580 the digit 8 passes and reaches the minimum exactly, while 9 gives the
    // bound -922337203685477579 and is refused.
    if (value < (minimum + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so "9223372036854775808" is refused while the same
  // digits after "-" are accepted.
  if (value == minimum) return std::nullopt;
  return -value;
}

std::string versionText(const Bundle& bundle, std::string_view key) {
  return bundle.stringForInfoDictionaryKey(key).value_or(kUnknownVersionText);
}

// Wall time, because the stored value is compared after the application has been started again.
double secondsSince1970(const platform::concurrency::Clock& clock) {
  return std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
}

}  // namespace

std::string AppBundleMover::Action::description() const {
  switch (case_) {
    case Case::cancel:
      return withSuppression_ ? "Cancel with suppression" : "Cancel";
    case Case::moveReplace:
      return "Move or replace";
    case Case::launchExistingVersionInApplicationsFolder:
      return "Launch existing version in Applications folder";
  }
  return {};
}

const std::vector<AppBundleMover::Error>& AppBundleMover::Error::allCases() {
  static const std::vector<Error> all{
      alreadyLocatedInApplicationsFolder{},         suppressedByUser{},      failedDeterminingBundleVersions{},
      failedRetrievingBundleInApplicationsFolder{}, unexpectedAlertButton{}, unexpectedAlertConfiguration{}};
  return all;
}

std::optional<std::string_view> AppBundleMover::Error::caseName() const {
  // Looked up by variant index, so the names must keep the order of Case; a case added there
  // without a name here would read past the array.
  static constexpr std::string_view names[] = {
      "alreadyLocatedInApplicationsFolder",         "suppressedByUser",      "failedDeterminingBundleVersions",
      "failedRetrievingBundleInApplicationsFolder", "unexpectedAlertButton", "unexpectedAlertConfiguration"};
  return names[case_.index()];
}

std::string AppBundleMover::Error::errorMessage() const {
  struct Message {
    std::string operator()(const alreadyLocatedInApplicationsFolder&) const {
      return "App bundle is already located in Applications folder.";
    }
    std::string operator()(const suppressedByUser&) const {
      return "App bundle mover has been suppressed by the user for the current version.";
    }
    std::string operator()(const failedDeterminingBundleVersions&) const {
      return "Failed determining bundle versions.";
    }
    std::string operator()(const failedRetrievingBundleInApplicationsFolder&) const {
      return "Failed retrieving bundle in Applications folder.";
    }
    std::string operator()(const unexpectedAlertButton& c) const {
      return "Encountered unexpected alert button: " + std::to_string(c.atIndex);
    }
    std::string operator()(const unexpectedAlertConfiguration&) const {
      return "Encountered unexpected alert configuration.";
    }
  };
  return std::visit(Message{}, case_);
}

// Keeps only the address of `clock`, which must therefore outlive the mover.
AppBundleMover::AppBundleMover(std::string defaultAppName, std::weak_ptr<AppBundleMoverDelegate> delegate,
                               platform::concurrency::Clock& clock)
    : defaultAppName_(std::move(defaultAppName)), delegate_(std::move(delegate)), clock_(&clock) {}

void AppBundleMover::presentAlert() {
  auto& app = platform::appkit::Application::shared();
  if (!app.isActive()) app.activate(true);

  Alert alert = moveRequestAlert();
  const platform::appkit::ModalResponse response = alert.runModal();
  // moveRequestAlert() adds exactly two buttons, so any other response is an error here rather
  // than a bad index below.
  if (response != platform::appkit::alertFirstButtonReturn && response != platform::appkit::alertSecondButtonReturn)
    throw Error(Error::unexpectedAlertConfiguration{});
  const auto index = static_cast<std::size_t>(response - platform::appkit::alertFirstButtonReturn);
  const auto action = alertButtonAction(index, alert);
  if (!action) throw Error(Error::unexpectedAlertButton{static_cast<long>(index)});

  const auto bundle = Bundle::main();
  switch (*action) {
    case AlertButtonAction::cancel:
      if (alert.showsSuppressionButton && alert.suppressionButtonState == platform::appkit::ControlStateValue::on) {
        suppressAppBundleLocationVerification(
            bundle->stringForInfoDictionaryKey("CFBundleVersion").value_or("Unknown"));
        report(Action::cancel(true));
      } else {
        report(Action::cancel(false));
      }
      return;
    case AlertButtonAction::launch: {
      report(Action::launchExistingVersionInApplicationsFolder());
      // Looked up again, since the copy seen when the alert was built may have gone while the
      // alert was open. The delegate has heard the choice even if this throws.
      const auto existing = BundleExtensions::appBundleInApplicationsFolder(*bundle);
      if (!existing) throw Error(Error::failedRetrievingBundleInApplicationsFolder{});
      terminateAndLaunchApp(app, existing->bundleURL());
      return;
    }
    case AlertButtonAction::move:
    case AlertButtonAction::replace:
      report(Action::moveReplace());
      // Move and Replace share one path because the move clears whatever stands at the destination
      // first.
      relaunchAfterMovingToApplicationsFolder(app);
      return;
  }
}

// These titles must match those given to addButton() in moveRequestAlert() to the letter; a
// renamed or translated button would end as unexpectedAlertButton.
std::optional<AppBundleMover::AlertButtonAction> AppBundleMover::alertButtonAction(std::string_view title) {
  if (title == "Cancel") return AlertButtonAction::cancel;
  if (title == "Launch") return AlertButtonAction::launch;
  if (title == "Move") return AlertButtonAction::move;
  if (title == "Replace") return AlertButtonAction::replace;
  return std::nullopt;
}

std::optional<AppBundleMover::AlertButtonAction> AppBundleMover::alertButtonAction(std::size_t index,
                                                                                   const Alert& alert) {
  if (index >= alert.buttons().size()) throw Error(Error::unexpectedAlertConfiguration{});
  return alertButtonAction(alert.buttons()[index].title);
}

Alert AppBundleMover::moveRequestAlert() const {
  const auto bundle = Bundle::main();
  // This test also protects the move: a bundle already in the folder would be its own destination,
  // and the move starts by removing that.
  if (BundleExtensions::locatedInApplicationsFolder(*bundle)) throw Error(Error::alreadyLocatedInApplicationsFolder{});
  if (const auto version = bundle->stringForInfoDictionaryKey("CFBundleVersion");
      version && appBundleLocationVerificationIsSuppressed(*version))
    throw Error(Error::suppressedByUser{});

  const std::string name = platform::appkit::RunningApplication::current().localizedName().value_or(defaultAppName_);
  Alert alert;
  alert.alertStyle = platform::appkit::AlertStyle::informational;
  alert.showsSuppressionButton = true;
  alert.suppressionButtonTitle = "Do not ask again for the next 30 days";
  alert.messageText = "Move " + name + " to the Applications Folder?";
  alert.informativeText =
      name + " needs to be in the Applications folder to receive updates and install the " + name + " Camera.";

  const auto existing = BundleExtensions::appBundleInApplicationsFolder(*bundle);
  if (!existing) {
    alert.addButton("Move");
  } else {
    const std::string ours = versionText(*bundle, "CFBundleVersion");
    const std::string theirs = versionText(*existing, "CFBundleVersion");
    const std::string shown = versionText(*existing, "CFBundleShortVersionString");
    const auto ourBuild = parseInteger(ours);
    const auto theirBuild = parseInteger(theirs);
    // Builds are compared as whole numbers, so 99 is older than 100, but a dotted one such as
    // "1.2" cannot be compared and stops the alert.
    if (!ourBuild || !theirBuild) throw Error(Error::failedDeterminingBundleVersions{});
    // With our build at 120, a copy at 119 is offered for replacing; one at 120 or 121 goes to the
    // launch branch, so an equal or newer copy is not overwritten.
    if (*theirBuild < *ourBuild) {
      alert.informativeText += "\n\nAn older version of " + name + " (" + shown +
                               ") already exists in the Applications folder. Would you like to replace it?";
      alert.alertStyle = platform::appkit::AlertStyle::warning;
      alert.addButton("Replace").hasDestructiveAction = true;
    } else {
      alert.informativeText += "\n\nAnother copy of " + name + " (" + shown +
                               ") already exists in the Applications folder. Would you like to launch it instead?";
      alert.addButton("Launch");
      // With the box hidden, presentAlert() treats Cancel here as one without suppression and
      // stores no record.
      alert.showsSuppressionButton = false;
    }
  }
  // Added last, so that Cancel is the second button in each variant and the action is the first.
  alert.addButton("Cancel");
  return alert;
}

bool AppBundleMover::appBundleLocationVerificationIsSuppressed(const std::string& bundleVersion) const {
  const auto record = platform::foundation::UserDefaults::standard()->dictionaryForKey(kSuppressionKey);
  if (!record) return false;
  const auto* time = record->if_contains(kSuppressionTimeIntervalKey);
  const auto* version = record->if_contains(kSuppressionBundleVersionKey);
  if (!time || !time->is_number() || !version || !version->is_string()) return false;
  const double elapsed = secondsSince1970(*clock_) - time->to_number<double>();
  // The record holds for less than 30 days (30 x 86,400 = 2,592,000 seconds) and only for the
  // build it names, so an updated build asks again at once.
  return elapsed < kMaximumSuppressionTimeInterval && version->as_string() == bundleVersion;
}

// Replaces the whole record, so just the latest suppressed build is remembered.
void AppBundleMover::suppressAppBundleLocationVerification(const std::string& bundleVersion) const {
  boost::json::object record;
  record[kSuppressionTimeIntervalKey] = secondsSince1970(*clock_);
  record[kSuppressionBundleVersionKey] = bundleVersion;
  platform::foundation::UserDefaults::standard()->setDictionary(kSuppressionKey, std::move(record));
}

void AppBundleMover::report(const Action& action) const {
  // The locked pointer keeps the delegate alive during the call; a delegate that has gone is
  // skipped.
  if (auto delegate = delegate_.lock()) delegate->userSelected(action);
}

bool isBenignAppBundleMoverError(const std::exception& error) {
  // The type must be settled before the code is compared: code 1 is suppressedByUser in this class
  // and failedCreatingAppleScript in MoveError.
  if (const auto* mover = dynamic_cast<const AppBundleMover::Error*>(&error)) {
    const int code = mover->errorCode();
    // Each code is taken from a freshly built error, so the test stays right if the cases are
    // reordered.
    return code == AppBundleMover::Error(AppBundleMover::Error::alreadyLocatedInApplicationsFolder{}).errorCode() ||
           code == AppBundleMover::Error(AppBundleMover::Error::suppressedByUser{}).errorCode();
  }
  if (const auto* move = dynamic_cast<const BundleExtensions::MoveError*>(&error))
    return move->errorCode() == BundleExtensions::MoveError(BundleExtensions::MoveError::userCanceled{}).errorCode();
  return false;
}

bool isBenignAppBundleMoverError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    // Rethrowing is the portable way to look inside an exception_ptr. It needs a non-null pointer,
    // hence the test above, and the catch-all takes objects not derived from std::exception.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isBenignAppBundleMoverError(e);
  } catch (...) {
    return false;
  }
}
