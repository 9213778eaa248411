/*
 * Tests the alerts for relaunching and restarting, and the requests the onboarding passes to the
 * delegate. Answers are queued with expect() before the call, each a message text and the button
 * to press; what came up is then read from shown(). Quit requests are counted in quitCalls, so a
 * test can tell a dismissed alert from one that ends the run. Failures that show no alert are
 * looked up in the log after settle().
 */
#include "app/Application/Alerts.h"

#include "app/AppBundleMover/TerminateAndLaunch.h"
#include "app/Application/AppDelegate.h"
#include "app/Application/tests/ShellFixture.h"
#include "app/Onboarding/OnboardingViewController.h"

#include <sstream>

namespace {

using platform::appkit::kEscapeKeyEquivalent;

// The alert responder of a real run, writing to a buffer instead of standard error.
class AlertsTest : public ShellFixture {
 protected:
  void TearDown() override {
    // Set through a free function, not held by the fixture, so a test's shell path would otherwise
    // stay in force for the tests after it.
    setRelaunchShellForTesting({});
    ShellFixture::TearDown();
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& shown : alerts->shown()) out.push_back(shown.messageText);
    return out;
  }
};

TEST_F(AlertsTest, EveryRelaunchRequestShowsTheAlertAndLaterDoesNothing) {
  auto delegate = makeDelegate();
  // One answer for each of the two requests: the second alert must come up although the first was
  // put off.
  for (int i = 0; i < 2; ++i) alerts->expect("Quit & Reopen to complete velto Camera installation?", "Later");
  delegate->showRelaunchRequestAlert();
  delegate->showRelaunchRequestAlert();
  const auto shown = alerts->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].informativeText, "velto Camera will not work correctly until velto has been quit and reopened.");
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Quit & Reopen", "Later"}));
  // Index 1 is "Later", so Escape puts the relaunch off rather than quitting.
  EXPECT_EQ(shown[0].buttonDetails[1].keyEquivalent, kEscapeKeyEquivalent);
  EXPECT_EQ(context->quitCalls, 0);
  EXPECT_TRUE(exits.empty());
}

TEST_F(AlertsTest, EscapeIsLaterForARunThatNobodyWatches) {
  // Takes the place of the fixture's responder for this test, so no answer is queued here.
  platform::appkit::ScopedAlertResponder unattended(std::make_shared<platform::appkit::LoggingAlertResponder>());
  Alerts::showRelaunchAlert("Relaunch?", std::nullopt);
  EXPECT_EQ(context->quitCalls, 0);
  EXPECT_TRUE(exits.empty());
}

TEST_F(AlertsTest, AFailedRelaunchIsShownOrLoggedByWhereItCameFrom) {
  // A path that does not exist makes starting the shell fail with the system's "No such file or
  // directory", which the second alert quotes.
  setRelaunchShellForTesting("/nonexistent/sh");
  alerts->expect("Relaunch?", "Quit & Reopen");
  alerts->expect("cannot start /nonexistent/sh: No such file or directory", "OK");
  Alerts::showRelaunchAlert("Relaunch?", "Now.");
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_EQ(alerts->shown()[0].informativeText, "Now.");

  Alerts::onboardingRelaunch();
  settle();
  bool logged = false;
  // Compared by its beginning, since the reason follows the prefix.
  for (const auto& line : fileMessages())
    logged = logged || line.rfind("[ERROR] [AppDelegate] Failed to relaunch app: ", 0) == 0;
  EXPECT_TRUE(logged);
  EXPECT_EQ(messages().size(), 2u);  // no alert from the onboarding's relaunch
  EXPECT_TRUE(exits.empty());
}

TEST_F(AlertsTest, TheDeviceManagersRestartRequestOnceThePagesAlways) {
  const std::string restart = "Your Mac needs to be restarted";
  // Three answers for four requests: the device manager asks twice but is shown once, the page
  // asks twice and is shown twice.
  for (int i = 0; i < 3; ++i) alerts->expect(restart, "Restart Later");
  auto delegate = makeDelegate();
  EXPECT_TRUE(delegate->rebootAlertNotShown);
  delegate->deviceManagerRequestsReboot(*devices);
  delegate->deviceManagerRequestsReboot(*devices);
  EXPECT_FALSE(delegate->rebootAlertNotShown);
  EXPECT_EQ(messages().size(), 1u);
  delegate->showRebootRequestAlert();
  delegate->showRebootRequestAlert();
  EXPECT_EQ(messages(), (std::vector<std::string>{restart, restart, restart}));
  EXPECT_EQ(alerts->shown()[0].informativeText,
            "After installing or updating the velto Camera extension a restart is sometimes required. That appears "
            "to be the case now. You can skip this step, however, your velto Camera may not work in other "
            "applications.");
}

TEST_F(AlertsTest, TheOnboardingsHandOffsEachRunInATaskOfTheirOwn) {
  OnboardingViewController::Dependencies dependencies;
  dependencies.cameraPermissionsHelper = std::make_shared<LegacyCaptureDevicePermissionHelper>(AVMediaType::video());
  dependencies.microphonePermissionsHelper =
      std::make_shared<LegacyCaptureDevicePermissionHelper>(AVMediaType::audio());
  dependencies.status = std::make_shared<CameraExtensionHost::SystemExtensionStatusHelper>("app.velto.test.extension");
  dependencies.activation = std::make_shared<CameraExtensionHost::SystemExtensionActivationHelper>(dependencies.status);
  auto controller = OnboardingViewController::make(std::move(dependencies));
  auto delegate = makeDelegate();
  app.setDelegate(delegate);
  auto& loop = platform::concurrency::MainLoop::main();

  // Finished after the main web app was launched: the window goes, the launch only logs.
  onboardingWindow = platform::appkit::Window::create(platform::appkit::Rect{{0, 0}, {400, 300}});
  onboardingWindow->makeKeyAndOrderFront();
  // Makes the launch take its "already launched" branch, so that no lookup or window follows.
  delegate->webAppNotLaunched = false;
  delegate->onboardingViewControllerFinished(*controller);
  // Still visible: the hand-off is queued on the main loop and has not run yet.
  EXPECT_TRUE(onboardingWindow->isVisible());
  loop.runUntilIdle();
  EXPECT_FALSE(onboardingWindow->isVisible());
  settle();
  int notLaunched = 0;
  for (const auto& line : fileMessages())
    notLaunched += line.ends_with("Not launching main web app because it was already launched.") ? 1 : 0;
  EXPECT_EQ(notLaunched, 1);

  // A relaunch that fails is only logged.
  setRelaunchShellForTesting("/nonexistent/sh");
  delegate->onboardingViewControllerRelaunch(*controller);
  loop.runUntilIdle();
  settle();
  bool logged = false;
  for (const auto& line : fileMessages())
    logged = logged || line.rfind("[ERROR] [AppDelegate] Failed to relaunch app: ", 0) == 0;
  EXPECT_TRUE(logged);
  // Unlike a relaunch chosen in the alert, this one reports its failure in the log alone.
  EXPECT_TRUE(messages().empty());

  delegate->onboardingViewControllerQuit(*controller);
  // The quit is a queued task as well: nothing at the call, one request once the loop has run.
  EXPECT_EQ(context->quitCalls, 0);
  loop.runUntilIdle();
  EXPECT_EQ(context->quitCalls, 1);
  EXPECT_TRUE(exits.empty());
}

}  // namespace
