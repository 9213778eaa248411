#pragma once

#include "packages/Common/BaseError.h"
#include "platform/appkit/Alert.h"
#include "platform/concurrency/Clock.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

class AppBundleMoverDelegate;

// Offers, once per launch, to move the application into the applications folder: a modal alert
// to move it (replacing an older copy), to launch a copy of the same or a newer build that is
// there already, or to cancel, optionally not asking again for 30 days for this build. Main
// thread only; made for one presentAlert() and dropped.
class AppBundleMover {
 public:
  // The user's answer as the delegate hears it.
  class Action {
   public:
    enum class Case { cancel, moveReplace, launchExistingVersionInApplicationsFolder };

    static Action cancel(bool withSuppression) { return Action(Case::cancel, withSuppression); }
    static Action moveReplace() { return Action(Case::moveReplace, false); }
    static Action launchExistingVersionInApplicationsFolder() {
      return Action(Case::launchExistingVersionInApplicationsFolder, false);
    }

    Case actionCase() const { return case_; }
    bool withSuppression() const { return withSuppression_; }
    // "Cancel", "Cancel with suppression", "Move or replace" or "Launch existing version in
    // Applications folder".
    std::string description() const;

    friend bool operator==(const Action&, const Action&) = default;

   private:
    Action(Case c, bool withSuppression) : case_(c), withSuppression_(withSuppression) {}
    Case case_;
    bool withSuppression_;
  };

  // Domain "Error"; the code is the case's place (0 to 5).
  class Error : public Common::BaseErrorWithAssociatedValues<Error> {
   public:
    struct alreadyLocatedInApplicationsFolder {};
    struct suppressedByUser {};
    struct failedDeterminingBundleVersions {};
    struct failedRetrievingBundleInApplicationsFolder {};
    struct unexpectedAlertButton {
      long atIndex = 0;
    };
    struct unexpectedAlertConfiguration {};
    using Case =
        std::variant<alreadyLocatedInApplicationsFolder, suppressedByUser, failedDeterminingBundleVersions,
                     failedRetrievingBundleInApplicationsFolder, unexpectedAlertButton, unexpectedAlertConfiguration>;

    template <class C>
    requires std::is_constructible_v<Case, C> Error(C c) : case_(std::move(c)) {}

    static const std::vector<Error>& allCases();
    std::optional<std::string_view> caseName() const override;
    std::string errorMessage() const override;
    const Case& errorCase() const { return case_; }

   private:
    Case case_;
  };

  // The suppression record in the standard user defaults.
  static constexpr const char* kSuppressionKey = "AppBundleMoverAlertSuppression";
  static constexpr const char* kSuppressionTimeIntervalKey = "AppBundleMoverAlertSuppressionTimeInterval";
  static constexpr const char* kSuppressionBundleVersionKey = "AppBundleMoverAlertSuppressionBundleVersion";
  static constexpr double kMaximumSuppressionTimeInterval = 2'592'000;

  // `defaultAppName` names the application in the alert when it reports no name of its own; the
  // delegate is held weakly and may be absent. `clock` gives the suppression's time.
  AppBundleMover(std::string defaultAppName, std::weak_ptr<AppBundleMoverDelegate> delegate,
                 platform::concurrency::Clock& clock = platform::concurrency::systemClock());

  // Activates the application when it is not active, then, unless the bundle is in the
  // applications folder or the question is suppressed for this build, asks and acts on the
  // answer: the delegate hears it first; Cancel returns (storing the suppression when the box
  // was ticked), Launch relaunches from the copy there, Move or Replace moves and relaunches.
  // Returns normally after a cancel, and after a move or launch has asked the application to
  // terminate. Throws Error, and passes on what the location tests, the move and the relaunch
  // throw.
  void presentAlert();

 private:
  enum class AlertButtonAction { cancel, launch, move, replace };
  static std::optional<AlertButtonAction> alertButtonAction(std::string_view title);
  static std::optional<AlertButtonAction> alertButtonAction(std::size_t index, const platform::appkit::Alert& alert);

  platform::appkit::Alert moveRequestAlert() const;
  bool appBundleLocationVerificationIsSuppressed(const std::string& bundleVersion) const;
  void suppressAppBundleLocationVerification(const std::string& bundleVersion) const;
  void report(const Action& action) const;

  std::string defaultAppName_;
  std::weak_ptr<AppBundleMoverDelegate> delegate_;
  platform::concurrency::Clock* clock_;
};

// Hears the user's answer to the move alert before anything is done about it.
class AppBundleMoverDelegate {
 public:
  virtual ~AppBundleMoverDelegate() = default;
  virtual void userSelected(const AppBundleMover::Action& action) = 0;
};

// True for the errors that mean the mover did nothing because nothing was to be done or the
// user said no: AppBundleMover::Error alreadyLocatedInApplicationsFolder and suppressedByUser,
// BundleExtensions::MoveError userCanceled (compared by code). False for anything else.
bool isBenignAppBundleMoverError(const std::exception& error);
bool isBenignAppBundleMoverError(const std::exception_ptr& error);
