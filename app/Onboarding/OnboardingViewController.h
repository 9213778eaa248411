#pragma once

// The onboarding window's controller: three steps in order (camera access, microphone access,
// the camera extension's installation), each shown as done, to do or waiting, the step to act
// on highlighted; it ends through its delegate with Done, Quit or, once a privacy setting had to
// be changed, Quit & Reopen. It neither closes its window nor ends the process.
//
// One controller and one window per process (sharedViewController, sharedWindow); nothing
// presents the window or sets the delegate but the application's own hand-offs. Main thread
// only: every entry point stops the process when called elsewhere.

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/CapturePermissions/CaptureDevicePermissionHelper.h"
#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionHelpers.h"
#include "platform/appkit/Box.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/ImageView.h"
#include "platform/appkit/StackView.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/ViewController.h"
#include "platform/appkit/Window.h"
#include "platform/observe/Subscription.h"

class OnboardingViewController;

// The application delegate's side (it adopts it); called on the main thread, each in a task of
// its own.
class OnboardingViewControllerDelegate {
 public:
  virtual ~OnboardingViewControllerDelegate() = default;
  virtual void onboardingViewControllerFinished(OnboardingViewController& controller) = 0;
  virtual void onboardingViewControllerQuit(OnboardingViewController& controller) = 0;
  virtual void onboardingViewControllerRelaunch(OnboardingViewController& controller) = 0;
};

class OnboardingViewController : public platform::appkit::ViewController {
 public:
  enum class Step { cameraPermissions, microphonePermissions, cameraInstallation };
  static constexpr std::array<Step, 3> allSteps{Step::cameraPermissions, Step::microphonePermissions,
                                                Step::cameraInstallation};

  // What the controller works with; empty members get the process-wide helpers.
  struct Dependencies {
    std::shared_ptr<LegacyCaptureDevicePermissionHelper> cameraPermissionsHelper;
    std::shared_ptr<LegacyCaptureDevicePermissionHelper> microphonePermissionsHelper;
    std::shared_ptr<CameraExtensionHost::SystemExtensionStatusHelper> status;
    std::shared_ptr<CameraExtensionHost::SystemExtensionActivationHelper> activation;
  };

  // Makes the controller and its subscriptions and observers (the interface file is loaded with
  // the view).
  static std::shared_ptr<OnboardingViewController> make(Dependencies dependencies = {});
  ~OnboardingViewController() override;

  // Process-wide, made on first use.
  static const std::shared_ptr<LegacyCaptureDevicePermissionHelper>& cameraPermissionsHelper();
  static const std::shared_ptr<LegacyCaptureDevicePermissionHelper>& microphonePermissionsHelper();
  static const std::shared_ptr<OnboardingViewController>& sharedViewController();
  // The floating window around sharedViewController's view.
  static const std::shared_ptr<platform::appkit::Window>& sharedWindow();

  // Held weakly.
  std::shared_ptr<OnboardingViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<OnboardingViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  const std::optional<Step>& currentStep() const { return currentStep_; }
  const std::set<Step>& skippableSteps() const { return skippableSteps_; }
  const std::set<Step>& skippedSteps() const { return skippedSteps_; }
  bool needsRelaunchToContinue() const { return needsRelaunchToContinue_; }
  // The steps still to do, in order (a skipped step is not among them).
  std::vector<Step> incompleteSteps() const;
  // Done is allowed: never while a relaunch is needed; with no current step; else when the
  // current step is the last one left and may be skipped.
  bool canBeDone() const;

  // Named after the class.
  std::string nibName() const override { return "OnboardingViewController"; }
  void awakeFromNib() override;
  bool connectViewOutlet(std::string_view name, std::shared_ptr<platform::appkit::View> view) override;

  // Actions (the sender is ignored).
  void cameraPermissionsAction();
  void microphonePermissionsAction();
  void cameraInstallationAction();
  void cameraInstallationSkip();
  void done();
  void quit();
  bool respondsToSelector(std::string_view selector) const override;
  bool performAction(std::string_view selector, platform::appkit::Sender sender) override;

  // The outlets (null until the interface file connects them).
  struct Outlets {
    std::shared_ptr<platform::appkit::StackView> stackView;
    std::shared_ptr<platform::appkit::TextField> currentStepTitleLabel;
    std::shared_ptr<platform::appkit::Box> cameraPermissionsBox;
    std::shared_ptr<platform::appkit::ImageView> cameraPermissionsCheckmark;
    std::shared_ptr<platform::appkit::TextField> cameraPermissionsLabel;
    std::shared_ptr<platform::appkit::Button> cameraPermissionsActionButton;
    std::shared_ptr<platform::appkit::Box> microphonePermissionsBox;
    std::shared_ptr<platform::appkit::ImageView> microphonePermissionsCheckmark;
    std::shared_ptr<platform::appkit::TextField> microphonePermissionsLabel;
    std::shared_ptr<platform::appkit::Button> microphonePermissionsActionButton;
    std::shared_ptr<platform::appkit::Box> cameraInstallationBox;
    std::shared_ptr<platform::appkit::ImageView> cameraInstallationStatusImageView;
    std::shared_ptr<platform::appkit::TextField> cameraInstallationLabel;
    std::shared_ptr<platform::appkit::Button> cameraInstallationSkipButton;
    std::shared_ptr<platform::appkit::Button> cameraInstallationActionButton;
    std::shared_ptr<platform::appkit::View> cameraInstallationSecondaryActionView;
    std::shared_ptr<platform::appkit::TextField> cameraInstallationSecondaryLabel;
    std::shared_ptr<platform::appkit::Button> doneButton;
    std::shared_ptr<platform::appkit::Button> quitButton;
  };
  const Outlets& outlets() const { return outlets_; }

  // The secondary label's instructions on this system's version.
  static std::string approvalInstructions();

 private:
  explicit OnboardingViewController(Dependencies dependencies);
  void subscribe();
  void observePermissionStatus(const std::shared_ptr<LegacyCaptureDevicePermissionHelper>& helper,
                               const std::string& prefix, platform::observe::Subscription& token);
  void permissionsAction(const std::shared_ptr<LegacyCaptureDevicePermissionHelper>& helper, const std::string& prefix);
  void activationFinished(const CameraExtensionHost::SystemExtensionActivationResult& result);

  void setCurrentStep(std::optional<Step> step);
  void insertSkippable(Step step);
  void insertSkipped(Step step);
  void setNeedsRelaunchToContinue();
  // Moves to the first incomplete step.
  void advance();
  void update();
  void helperStatusChanged();
  void checkMainThread(std::string_view what) const;
  template <class F>
  void callDelegate(F call);

  std::weak_ptr<OnboardingViewControllerDelegate> delegate_;
  Dependencies helpers_;
  platform::observe::Subscription cameraPermissionsStatusSubcriber_;
  platform::observe::Subscription microphonePermissionsStatusSubscriber_;
  platform::observe::Subscription cameraInstallationSubscriber_;
  std::vector<platform::observe::Subscription> observers_;
  std::optional<Step> currentStep_;
  std::set<Step> skippableSteps_;
  std::set<Step> skippedSteps_;
  Outlets outlets_;
  bool needsRelaunchToContinue_ = false;
};
