// The onboarding controller over the fake system (the extension's state and activation), the
// stand-in capture decisions, a scripted access prompt and scripted alerts; the test pumps the
// main loop, on which every answer, task and delegate call runs.

#include "app/Onboarding/OnboardingViewController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/Analytics/Analytics.h"
#include "app/Logger/tests/LoggerFixture.h"
#include "app/Onboarding/CameraExtensionHelpers.h"
#include "packages/CameraExtension/CameraExtensionHost/tests/HostTestSupport.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Workspace.h"
#include "platform/avfoundation/CaptureAuthorization.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"
#include "platform/foundation/ProcessInfo.h"

namespace {

using namespace CameraExtensionHost::testing;
using platform::appkit::Color;
using Status = AVAuthorizationStatus;
using Step = OnboardingViewController::Step;
using Kind = se::OSSystemExtensionRequest::Kind;

// Runs queued main-loop work until none is left and then returns. It does not wait for work still
// under way on another thread, so a result that comes from one needs pumpUntil instead.
void pump() { platform::concurrency::MainLoop::main().runUntilIdle(); }

// Pumps until the condition holds; the capture prompt answers from another thread.
bool pumpUntil(const std::function<bool()>& condition) {
  // The condition is tested before each round, so one that already holds pumps nothing. The limit
  // of a million rounds turns a condition that never comes true into a failed expectation instead
  // of a hanging test.
  for (int i = 0; i < 1'000'000 && !condition(); ++i) {
    pump();
    std::this_thread::yield();
  }
  // Asked once more after the loop, so a condition that became true in the very last round still
  // counts. It can therefore run twice after coming true and should have no side effects.
  return condition();
}

// Notes each delegate call by name in one list, in order of arrival. Comparing the whole list thus
// shows both that the right ending was reported and that no other one was.
class RecordingDelegate final : public OnboardingViewControllerDelegate {
 public:
  void onboardingViewControllerFinished(OnboardingViewController&) override { calls.push_back("finished"); }
  void onboardingViewControllerQuit(OnboardingViewController&) override { calls.push_back("quit"); }
  void onboardingViewControllerRelaunch(OnboardingViewController&) override { calls.push_back("relaunch"); }
  std::vector<std::string> calls;
};

// Answers every alert with its default button and records, when it is shown, what a callback
// reads (the window behind the alert).
class PeekingAlertResponder final : public platform::appkit::AlertResponder {
 public:
  platform::appkit::AlertAnswer answer(const platform::appkit::Alert& alert, const platform::appkit::Window*) override {
    // An alert without informative text is recorded as its message alone; with one, the two are
    // joined, as in "Your Mac needs to be restarted | After installing...". Expected strings in
    // the tests must follow this form.
    shown.push_back(alert.messageText + (alert.informativeText.empty() ? "" : " | " + alert.informativeText));
    // Runs before the answer is returned, so it sees the controller as it stands while the alert
    // is still open. With no peek set, peeks stays empty.
    if (peek) peeks.push_back(peek());
    return {};
  }
  std::function<std::string()> peek;
  std::vector<std::string> shown;
  std::vector<std::string> peeks;
};

// A test logger, the fake system, a bundle embedding the extension's version "1" with our
// interface file among its resources, recording analytics.
class OnboardingTest : public LoggerFixture {
 protected:
  // Everything the controller finds through process-wide access (logger, main bundle, shared
  // analytics) is put in place here, before start() makes a controller. The interface file has to
  // be in the bundle by then, because loading the view connects the outlets from it.
  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    platform::foundation::Bundle::setMain(std::make_shared<platform::foundation::Bundle>(makeBundle("1")));
    const auto resources = velto::testing::homeDir() / "Velto.app" / "Contents" / "Resources";
    std::filesystem::create_directories(resources);
    // Overwriting lets the copy succeed when a file of that name is already in the folder; without
    // the option copy_file would report an error.
    std::filesystem::copy_file(ONBOARDING_INTERFACE_FILE, resources / "OnboardingViewController.json",
                               std::filesystem::copy_options::overwrite_existing);
    Analytics::setShared(analytics);
    // The workspace is shared by the whole process, and a test compares its complete list of
    // opened addresses, so entries from earlier tests must go.
    platform::appkit::Workspace::shared().clearSettingsAddresses();
  }

  void TearDown() override {
    // The controller goes first, with its subscriptions and observers, and the pump then runs what
    // it had already queued while the logger, bundle and analytics are still in place.
    controller.reset();
    pump();
    // The analytics tasks end before the test's folders go.
    std::atomic<bool> idle{false};
    // The lambda captures nothing and takes its state as parameters on purpose: parameters are
    // copied into the coroutine's frame, while captures would live in the closure object, which is
    // gone once this statement ends. The flag is atomic because the task sets it on the analytics
    // executor while this thread polls it.
    platform::concurrency::spawn(
        analytics->executor(),
        [](std::shared_ptr<RecordingAnalytics> a, std::atomic<bool>* done) -> platform::concurrency::Task<void> {
          co_await a->waitUntilIdle();
          done->store(true);
        },
        analytics, &idle);
    EXPECT_TRUE(pumpUntil([&] { return idle.load(); }));
    Analytics::setShared(nullptr);
    // A prompt that was scripted with expect() but never asked for fails the test here, so each
    // expected prompt must really be used up.
    EXPECT_EQ(prompts->pendingCount(), 0u);
    // Windows belong to the shared application, not to the fixture; one left open would still be
    // listed in the next test.
    for (const auto& w : platform::appkit::Application::shared().orderedWindows()) w->close();
    platform::appkit::Workspace::shared().clearSettingsAddresses();
    platform::foundation::Bundle::setMain(nullptr);
    settle();
    // The test logger is taken away last, after settle(), so that work finishing there still has
    // it.
    setLoggerForTesting(nullptr);
  }

  // Writes a decision straight into the capture store, as if it had been made outside the
  // controller. start() does this before it makes the permission helpers; a test that changes a
  // decision later has to let the running controller notice it.
  static void decide(const AVMediaType& mediaType, Status status) {
    platform::avfoundation::CaptureAuthorizationStore(*platform::avfoundation::captureAuthorizationFile())
        .setStatus(platform::avfoundation::captureApplicationIdentifier(), mediaType, status);
  }

  // The extension's state as the status helper reads it from these copies.
  void extensionCopies(std::vector<se::OSSystemExtensionProperties> list) {
    // The update submits a properties request, which the fake system leaves open until the next
    // line answers it. Without this call there might be no request to answer; back() picks the
    // newest one.
    status->update();
    system_->foundProperties(system_->submitted(Kind::properties).back(), std::move(list));
    pump();
  }

  // Makes the controller with the given decisions and loads its interface file.
  void start(Status camera, Status microphone) {
    decide(AVMediaType::video(), camera);
    decide(AVMediaType::audio(), microphone);
    OnboardingViewController::Dependencies dependencies;
    // New helpers for each test, because the process-wide ones would carry their state from one
    // test into the next.
    dependencies.cameraPermissionsHelper = std::make_shared<LegacyCaptureDevicePermissionHelper>(AVMediaType::video());
    dependencies.microphonePermissionsHelper =
        std::make_shared<LegacyCaptureDevicePermissionHelper>(AVMediaType::audio());
    // The activation helper was built over this same status helper, so states fed in by
    // extensionCopies() reach both. start() itself feeds none: a test that does not call
    // extensionCopies() first begins with an unknown extension state.
    dependencies.status = status;
    dependencies.activation = activation;
    controller = OnboardingViewController::make(std::move(dependencies));
    // Set before the view is loaded, so the delegate is there from the first moment a button could
    // be used.
    controller->setDelegate(delegate);
    // The outlets are null until this call loads the interface file, so o() is of use only after
    // start().
    controller->loadViewIfNeeded();
    pump();
  }

  const OnboardingViewController::Outlets& o() const { return controller->outlets(); }

  // Returns whether the button took the click; a disabled one refuses and gives false. The pump
  // matters because the controller calls its delegate in a task of its own, so the call is not
  // visible right after performClick().
  bool click(const std::shared_ptr<platform::appkit::Button>& button) {
    const bool clicked = button->performClick();
    pump();
    return clicked;
  }

  // Event names are read only after the recording has gone idle, since events are sent in tasks
  // that may still be running when click() returns.
  std::vector<std::string> events() {
    std::atomic<bool> idle{false};
    platform::concurrency::spawn(
        analytics->executor(),
        [](std::shared_ptr<RecordingAnalytics> a, std::atomic<bool>* done) -> platform::concurrency::Task<void> {
          co_await a->waitUntilIdle();
          done->store(true);
        },
        analytics, &idle);
    EXPECT_TRUE(pumpUntil([&] { return idle.load(); }));
    return analytics->eventNames();
  }

  // Members are built in the order of declaration and destroyed in reverse. The fake system must
  // therefore be installed before the status and activation helpers exist, and it stays installed
  // until they are gone. Keep new members that talk to the system below installed_.
  std::shared_ptr<se::testing::FakeSystem> system_ = std::make_shared<se::testing::FakeSystem>();
  se::ScopedSystem installed_{system_};
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  std::shared_ptr<CameraExtensionHost::SystemExtensionStatusHelper> status =
      std::make_shared<CameraExtensionHost::SystemExtensionStatusHelper>(kIdentifier);
  std::shared_ptr<CameraExtensionHost::SystemExtensionActivationHelper> activation =
      std::make_shared<CameraExtensionHost::SystemExtensionActivationHelper>(status);
  std::shared_ptr<platform::avfoundation::ScriptedAccessPromptResponder> prompts =
      std::make_shared<platform::avfoundation::ScriptedAccessPromptResponder>();
  platform::avfoundation::ScopedAccessPromptResponder promptScope{prompts};
  std::shared_ptr<PeekingAlertResponder> alerts = std::make_shared<PeekingAlertResponder>();
  platform::appkit::ScopedAlertResponder alertScope{alerts};
  // The controller holds its delegate weakly, so this pointer is what keeps the delegate alive;
  // without it, calls would silently go nowhere.
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<OnboardingViewController> controller;
};

TEST_F(OnboardingTest, WithEverythingDoneNoStepIsCurrentAndDoneFinishes) {
  // An enabled copy with the same version "1" as the one embedded in the bundle counts as
  // installed, so with both permissions granted nothing is left to do.
  extensionCopies({copy("1", true)});
  start(Status::authorized, Status::authorized);
  EXPECT_TRUE(controller->incompleteSteps().empty());
  EXPECT_FALSE(controller->currentStep());
  // The stack view holds the title and the three boxes on top, the hidden instructions below.
  ASSERT_TRUE(o().stackView);
  // Compares the order as well as the contents, so the title must come first and the boxes must
  // follow the order of the steps.
  EXPECT_EQ(
      o().stackView->views(platform::appkit::StackViewGravity::top),
      (std::vector<std::shared_ptr<platform::appkit::View>>{o().currentStepTitleLabel, o().cameraPermissionsBox,
                                                            o().microphonePermissionsBox, o().cameraInstallationBox}));
  EXPECT_EQ(o().stackView->views(platform::appkit::StackViewGravity::bottom).size(), 1u);
  EXPECT_TRUE(o().cameraInstallationSecondaryActionView->isHidden());
  EXPECT_EQ(o().stackView->contentHuggingPriority(platform::appkit::LayoutConstraintOrientation::vertical), 750);

  EXPECT_FALSE(o().cameraPermissionsCheckmark->isHidden());
  EXPECT_FALSE(o().microphonePermissionsCheckmark->isHidden());
  EXPECT_TRUE(o().cameraPermissionsActionButton->isHidden());
  EXPECT_FALSE(o().cameraInstallationStatusImageView->isHidden());
  EXPECT_EQ(o().cameraInstallationStatusImageView->image()->symbolName(), "checkmark.circle.fill");
  EXPECT_EQ(o().cameraInstallationStatusImageView->contentTintColor(), Color::systemGreenColor());
  EXPECT_TRUE(o().cameraInstallationActionButton->isHidden());
  // The label of a finished row is drawn at half opacity; the row to act on has 1.0.
  EXPECT_EQ(o().cameraInstallationLabel->alphaValue(), 0.5);
  EXPECT_EQ(o().quitButton->title(), "Quit");
  EXPECT_TRUE(o().doneButton->isEnabled());

  EXPECT_TRUE(click(o().doneButton));
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"finished"}));
  EXPECT_EQ(events(), (std::vector<std::string>{"onboarding_started", "onboarding_finished"}));

  // Quit without a delegate only sends its event.
  controller->setDelegate({});
  EXPECT_TRUE(click(o().quitButton));
  // The recorder still has just its first entry, which shows that the cleared delegate was not
  // called.
  EXPECT_EQ(delegate->calls.size(), 1u);
  EXPECT_EQ(events().back(), "onboarding_quit");
}

// One controller passes through all the rows in turn, so each row also checks that the one before
// left nothing behind: after "needs update" the label and button must change back from "Update" to
// "Install".
TEST_F(OnboardingTest, TheInstallationRowFollowsTheExtensionState) {
  struct Case {
    const char* name;
    std::vector<se::OSSystemExtensionProperties> copies;
    const char* label;
    bool actionHidden;
    const char* action;
    const char* symbol;  // none: the image is hidden
    bool secondaryShown;
  };
  // The bundle embeds version "1", so an enabled copy of version "0" asks for an update. The flags
  // after the version are enabled, awaiting approval and uninstalling; a copy being uninstalled is
  // offered for installation again, like no copy at all.
  const Case cases[] = {
      {"not installed", {}, "Install the velto Camera", false, "Install", nullptr, false},
      {"needs update", {copy("0", true)}, "Update the velto Camera", false, "Update", nullptr, false},
      {"awaiting approval",
       {copy("1", false, true)},
       "Install the velto Camera",
       true,
       "Install",
       "exclamationmark.triangle.fill",
       true},
      {"uninstalling", {copy("1", false, false, true)}, "Install the velto Camera", false, "Install", nullptr, false},
      {"installed", {copy("1", true)}, "Install the velto Camera", true, "Install", "checkmark.circle.fill", false},
  };
  start(Status::authorized, Status::authorized);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    extensionCopies(c.copies);
    // The expectations for step, opacity and Done hang on the case's name, as does the tint below,
    // so renaming a row changes what is checked.
    const bool incomplete = std::string(c.name) != "installed";
    // Both permissions are granted, so the installation is the only step that can be current.
    EXPECT_EQ(controller->currentStep(), incomplete ? std::optional(Step::cameraInstallation) : std::nullopt);
    EXPECT_EQ(o().cameraInstallationLabel->stringValue(), c.label);
    EXPECT_EQ(o().cameraInstallationLabel->alphaValue(), incomplete ? 1.0 : 0.5);
    EXPECT_EQ(o().cameraInstallationActionButton->isHidden(), c.actionHidden);
    EXPECT_EQ(o().cameraInstallationActionButton->title(), c.action);
    EXPECT_EQ(o().cameraInstallationActionButton->isEnabled(), incomplete);
    EXPECT_EQ(o().cameraInstallationStatusImageView->isHidden(), c.symbol == nullptr);
    const auto* image = o().cameraInstallationStatusImageView->image().get();
    // A hidden image view is still expected to hold the green checkmark; only the state awaiting
    // approval swaps in the triangle and the gray tint.
    EXPECT_EQ(image->symbolName(), c.symbol ? c.symbol : "checkmark.circle.fill");
    EXPECT_EQ(o().cameraInstallationStatusImageView->contentTintColor(),
              std::string(c.name) == "awaiting approval" ? Color::systemGrayColor() : Color::systemGreenColor());
    EXPECT_EQ(o().cameraInstallationSecondaryActionView->isHidden(), !c.secondaryShown);
    // Skip is offered only after an activation failed or asked for a restart, and this test starts
    // none.
    EXPECT_TRUE(o().cameraInstallationSkipButton->isHidden());
    // Done waits for the installation: it is not skippable.
    EXPECT_EQ(o().doneButton->isEnabled(), !incomplete);
  }
}

TEST_F(OnboardingTest, ADeniedCameraOpensThePrivacyPaneAndQuitAsksForARelaunch) {
  extensionCopies({copy("1", true)});
  start(Status::denied, Status::authorized);
  EXPECT_EQ(controller->currentStep(), Step::cameraPermissions);
  EXPECT_EQ(o().cameraPermissionsLabel->alphaValue(), 1.0);
  EXPECT_EQ(o().microphonePermissionsLabel->alphaValue(), 0.5);
  EXPECT_FALSE(o().cameraPermissionsActionButton->isHidden());
  EXPECT_TRUE(o().cameraPermissionsCheckmark->isHidden());
  EXPECT_FALSE(o().doneButton->isEnabled());

  // No access prompt is scripted here: with a denied camera the button leads to the privacy
  // settings instead. The click alone sets the need for a relaunch, whether or not the setting is
  // then changed.
  EXPECT_TRUE(click(o().cameraPermissionsActionButton));
  EXPECT_EQ(platform::appkit::Workspace::shared().settingsAddresses(),
            (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"}));
  EXPECT_TRUE(controller->needsRelaunchToContinue());
  EXPECT_EQ(o().quitButton->title(), "Quit & Reopen");
  EXPECT_FALSE(o().doneButton->isEnabled());
  // Done does nothing while a permission step is left.
  EXPECT_FALSE(click(o().doneButton));

  // The same button now reports a relaunch instead of a quit, to the delegate and in the
  // analytics, so its title and its effect change together.
  EXPECT_TRUE(click(o().quitButton));
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"relaunch"}));
  EXPECT_EQ(events(),
            (std::vector<std::string>{"onboarding_started", "camera_permission_requested", "onboarding_relaunch"}));
}

TEST_F(OnboardingTest, AllowingTheCameraMovesOnToTheMicrophone) {
  extensionCopies({copy("1", true)});
  start(Status::notDetermined, Status::notDetermined);
  EXPECT_EQ(controller->currentStep(), Step::cameraPermissions);
  // The microphone is undecided too, but its button stays disabled until its turn comes: only the
  // current step can be acted on.
  EXPECT_FALSE(o().microphonePermissionsActionButton->isEnabled());
  // The answer has to be scripted before the click that triggers the prompt; true grants access.
  prompts->expect(AVMediaType::video(), true);
  EXPECT_TRUE(click(o().cameraPermissionsActionButton));
  // The pump inside click() is not enough, as the answer arrives from another thread. The test
  // stops here on failure because the checks below assume the microphone step.
  ASSERT_TRUE(pumpUntil([&] { return controller->currentStep() == Step::microphonePermissions; }));
  EXPECT_FALSE(o().cameraPermissionsCheckmark->isHidden());
  EXPECT_TRUE(o().cameraPermissionsActionButton->isHidden());
  EXPECT_TRUE(o().microphonePermissionsActionButton->isEnabled());
  // Access granted through the prompt takes effect at once, unlike the way through the privacy
  // settings, which requires a relaunch.
  EXPECT_FALSE(controller->needsRelaunchToContinue());
  EXPECT_EQ(events(), (std::vector<std::string>{"onboarding_started", "camera_permission_requested",
                                                "camera_permission_authorized"}));

  // A restricted microphone: the error event and its alert; the step stays, and cannot be skipped.
  decide(AVMediaType::audio(), Status::restricted);
  // The stored decision changed while the controller was running. Activating the application and
  // posting its notification stands for the user coming back to it, so that the click below meets
  // the restricted state.
  platform::appkit::Application::shared().activate(true);
  platform::foundation::NotificationCenter::defaultCenter().post(
      platform::foundation::Notification(std::string(platform::appkit::NSApplicationDidBecomeActiveNotification),
                                         &platform::appkit::Application::shared()));
  pump();
  EXPECT_TRUE(click(o().microphonePermissionsActionButton));
  EXPECT_EQ(alerts->shown,
            (std::vector<std::string>{"Access to the device has been restricted by your administrator."}));
  EXPECT_EQ(controller->currentStep(), Step::microphonePermissions);
  // An error in a permission step does not open a way round it, whereas a failed installation
  // becomes skippable.
  EXPECT_TRUE(controller->skippableSteps().empty());
  EXPECT_EQ(events().back(), "microphone_permission_request_error");
}

TEST_F(OnboardingTest, ARestartMakesTheStepSkippableBeforeItsAlertAndSkippingTheLastStepFinishesQuietly) {
  extensionCopies({});
  start(Status::authorized, Status::authorized);
  // Skip does nothing while the step is not skippable.
  controller->cameraInstallationSkip();
  pump();
  EXPECT_TRUE(controller->skippedSteps().empty());

  // Builds one string from three facts at the time of the alert. "skippable shown done" means the
  // step was marked and the buttons were updated before the alert opened; had that waited for the
  // alert to close, it would read "not hidden".
  alerts->peek = [this] {
    return std::string(controller->skippableSteps().contains(Step::cameraInstallation) ? "skippable" : "not") +
           (o().cameraInstallationSkipButton->isHidden() ? " hidden" : " shown") +
           (o().doneButton->isEnabled() ? " done" : "");
  };
  // The click submits an activation request that stays open until the fake system finishes it on
  // the next line.
  EXPECT_TRUE(click(o().cameraInstallationActionButton));
  system_->finish(system_->submitted(Kind::activation).back(), 1);  // a restart is needed
  pump();
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(alerts->shown[0],
            "Your Mac needs to be restarted | After installing or updating the velto Camera extension a restart is "
            "sometimes required. That appears to be the case now. You can skip this step, however, your velto Camera "
            "may not work in other applications.");
  // Done is enabled as well, since the installation is the last step left and may now be skipped.
  EXPECT_EQ(alerts->peeks, (std::vector<std::string>{"skippable shown done"}));

  // Skipping removes the only remaining step, so the controller reports the end itself without a
  // press of Done. The event list below accordingly has no "onboarding_finished", and the
  // activation that needs a restart is counted as successful.
  EXPECT_TRUE(click(o().cameraInstallationSkipButton));
  EXPECT_EQ(controller->skippedSteps(), (std::set<Step>{Step::cameraInstallation}));
  EXPECT_TRUE(controller->incompleteSteps().empty());
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"finished"}));
  EXPECT_EQ(events(), (std::vector<std::string>{"onboarding_started", "virtual_camera_installation_attempted",
                                                "virtual_camera_installation_successful"}));
}

TEST_F(OnboardingTest, ActivationOutcomesSendTheirEvents) {
  extensionCopies({});
  start(Status::authorized, Status::authorized);
  // A failure: its event, the error's alert, and the step becomes skippable.
  EXPECT_TRUE(click(o().cameraInstallationActionButton));
  system_->fail(system_->submitted(Kind::activation).back(), se::OSSystemExtensionError(3));
  pump();
  ASSERT_EQ(alerts->shown.size(), 1u);
  // rfind with position 0 can only match at the start, so this checks the beginning of the text
  // and accepts whatever follows it.
  EXPECT_EQ(
      alerts->shown[0].rfind("App containing System Extension to be activated must be in /Applications folder.", 0),
      0u);
  EXPECT_TRUE(controller->skippableSteps().contains(Step::cameraInstallation));
  EXPECT_FALSE(o().cameraInstallationSkipButton->isHidden());

  // Approval awaited, then granted: the subscription reports the success.
  EXPECT_TRUE(click(o().cameraInstallationActionButton));
  system_->needsUserApproval(system_->submitted(Kind::activation).back());
  pump();
  extensionCopies({copy("1", false, true)});
  // Both sides come from the same function, so this holds on any system version; the wording
  // itself is checked in a test of its own.
  EXPECT_EQ(o().cameraInstallationSecondaryLabel->stringValue(), OnboardingViewController::approvalInstructions());
  // The activation request is never finished here. The success is learned from the extension's
  // state turning to installed, and it must be sent exactly once.
  extensionCopies({copy("1", true)});
  EXPECT_FALSE(controller->currentStep());
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "onboarding_started", "virtual_camera_installation_attempted",
                          "virtual_camera_installation_failed", "virtual_camera_installation_attempted",
                          "virtual_camera_installation_awaiting_approval", "virtual_camera_installation_successful"}));
}

TEST_F(OnboardingTest, AWindowBecomingKeyRefreshesTheStatesAndAnUnknownStateCountsAsDone) {
  // extensionCopies() is left out on purpose, so no properties request has been answered and the
  // state is still unknown.
  start(Status::authorized, Status::authorized);
  EXPECT_EQ(status->lastState(), CameraExtensionHost::SystemExtensionStatusHelper::State::unknown());
  EXPECT_FALSE(controller->currentStep());
  // Counted before the window opens, so that the check below measures only the requests made from
  // then on.
  const auto reads = system_->submitted(Kind::properties).size();
  auto window = platform::appkit::Window::create(platform::appkit::makeRect(0, 0, 200, 100));
  window->makeKeyAndOrderFront();
  pump();
  // (A shared controller of an earlier test in this process may ask too.)
  ASSERT_GE(system_->submitted(Kind::properties).size(), reads + 1);
  // An empty list means that no copy is installed, which turns the unknown state into a step to
  // do.
  system_->foundProperties(system_->submitted(Kind::properties).back(), {});
  pump();
  EXPECT_EQ(controller->currentStep(), Step::cameraInstallation);
}

TEST_F(OnboardingTest, TheApprovalInstructionsFollowTheSystemVersion) {
  platform::foundation::ProcessInfo::setOperatingSystemVersionForTesting(
      platform::foundation::OperatingSystemVersion{14, 7, 0});
  EXPECT_EQ(OnboardingViewController::approvalInstructions(),
            "To finish installing the velto Camera go to Privacy and Security in System Settings and click "
            "\u201CAllow\u201D.");
  // Clearing the override brings back the platform's own version, for which the newer instructions
  // are expected, and keeps the override from reaching later tests.
  platform::foundation::ProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
  EXPECT_EQ(OnboardingViewController::approvalInstructions(),
            "To finish installing the velto Camera click \"Open System Settings\" below, scroll down to Camera "
            "Extensions, click the \U00100174 button, then enable the switch for velto.");
}

TEST_F(OnboardingTest, TheSharedWindowFloatsAroundTheSharedController) {
  // The first use makes the window and the shared controller, and both last until the process
  // ends. They outlive this fixture and do not use its helpers, since the shared controller works
  // with the process-wide ones.
  const auto& window = OnboardingViewController::sharedWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->contentViewController(), OnboardingViewController::sharedViewController());
  EXPECT_EQ(window, OnboardingViewController::sharedWindow());
  EXPECT_FALSE(window->isVisible()) << "nothing presents it";
  // Making the window has already loaded the controller's view, which needs the interface file
  // that SetUp placed in the main bundle.
  EXPECT_TRUE(OnboardingViewController::sharedViewController()->outlets().doneButton);
  EXPECT_FALSE(OnboardingViewController::sharedViewController()->delegate());
  pump();
}

}  // namespace
