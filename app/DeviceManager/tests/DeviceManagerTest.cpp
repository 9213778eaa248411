// The device manager's state machine, activation, reports and camera-client reports against the
// in-process fake system and a scripted camera.

#include "app/DeviceManager/tests/DeviceManagerFixture.h"

#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionsExtensions.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"

namespace devicemanager::testing {
namespace {

using Raw = velto::VirtualCameraRawState;
using se::OSSystemExtensionError;
using se::OSSystemExtensionErrorCode;

// The arguments of copy() are version, enabled, awaiting approval and uninstalling. kDisabled and
// kAwaiting differ just in the third one, and kOld is an enabled copy that is older than the
// embedded build.
const std::vector<se::OSSystemExtensionProperties> kInstalled = {copy("1", true)};
const std::vector<se::OSSystemExtensionProperties> kDisabled = {copy("1", false)};
const std::vector<se::OSSystemExtensionProperties> kAwaiting = {copy("1", false, true)};
const std::vector<se::OSSystemExtensionProperties> kOld = {copy("0", true)};

// ---- The state machine ----

TEST_F(DeviceManagerTest, TheValueAlreadyHeldDoesNothing) {
  // A new manager already holds Unknown, so stopping it assigns the value it has and must leave no
  // log line, state change or record.
  runOn(manager_->stopDevices());  // unknown, as before
  EXPECT_EQ(lines("[INFO] [DeviceManager] Camera extension: Unknown"), 0);
  EXPECT_TRUE(services_->stateChanges().empty());
  EXPECT_TRUE(services_->cameras().empty());

  readState({kInstalled});
  services_->clear();
  readState({kInstalled});  // installed again: nothing new
  // The log is not emptied by clear(), so the count of 1 covers both readings: the line from the
  // first, none from the second.
  EXPECT_EQ(lines("[INFO] [DeviceManager] Camera extension: Installed"), 1);
  EXPECT_TRUE(services_->stateChanges().empty());
  EXPECT_TRUE(services_->cameras().empty());
  // A second helper would report the same readers again, so the repeated reading has to keep the
  // first one.
  EXPECT_EQ(scripted_->helpers().size(), 1u);
}

TEST_F(DeviceManagerTest, EachStateIsShownReportedAndActedOn) {
  // The rows build on each other, since the state is not reset between them. Installed appears
  // twice to cover the way back from Uninstalling, and Disabled comes last because Installed
  // straight after it would ask for a restart.
  const struct {
    std::vector<se::OSSystemExtensionProperties> copies;
    const char* state;
    UIState shown;
    Raw raw;
    bool helper;
  } cases[] = {
      {{}, "Not installed", UIState::notInstalled(), Raw::notInstalled, false},
      {kAwaiting, "Awaiting user approval", UIState::awaitingUserApproval(), Raw::awaitingUserApproval, false},
      {kInstalled, "Installed", UIState::installed({}), Raw::installed, true},
      {{copy("1", false, false, true)}, "Uninstalling", UIState::uninstalling(), Raw::uninstalling, false},
      {kInstalled, "Installed", UIState::installed({}), Raw::installed, true},
      {kDisabled, "Disabled", UIState::awaitingUserApproval(), Raw::awaitingUserApproval, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    readState({c.copies});
    EXPECT_EQ(state().description(), c.state);
    // Disabled has its own state in the manager, but the user sees it as awaiting approval, and
    // the record says the same.
    EXPECT_EQ(shown(), c.shown);
    ASSERT_FALSE(services_->cameras().empty());
    EXPECT_EQ(services_->cameras().back().state.rawState, c.raw);
    // A helper exists just in the installed rows; leaving Installed must also remove it.
    EXPECT_EQ(manager_->cameraHelper() != nullptr, c.helper);
  }
  // Six rows give six changes, each starting where the one before ended, so a skipped or extra
  // intermediate state would show up here.
  EXPECT_EQ(services_->stateChanges(),
            (std::vector<std::string>{"Unknown -> Not installed", "Not installed -> Awaiting user approval",
                                      "Awaiting user approval -> Installed", "Installed -> Uninstalling",
                                      "Uninstalling -> Installed", "Installed -> Disabled"}));
}

TEST_F(DeviceManagerTest, InstalledAfterDisabledOrWithOtherThanOneVersionAsksForARestart) {
  // The readings in lists matter one by one. In "no version" the first reading says installed and
  // the next one finds no copy, so the version count is not one; in "two versions" the single list
  // serves both readings.
  const struct {
    const char* name;
    std::vector<std::vector<se::OSSystemExtensionProperties>> before;
    std::vector<std::vector<se::OSSystemExtensionProperties>> lists;
  } cases[] = {
      {"after disabled", {kDisabled}, {kInstalled}},
      {"two versions", {}, {{copy("1", true), copy("0", false)}}},
      {"no version", {}, {kInstalled, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Returns to Unknown, so that the restart comes from this row's readings and not from the row
    // before.
    runOn(manager_->stopDevices());
    for (const auto& b : c.before) readState({b});
    const int reboots = delegate_->reboots;
    readState(c.lists);
    EXPECT_EQ(state().description(), "Requires reboot");
    EXPECT_EQ(shown(), UIState::requiresReboot());
    // Compares with the count taken before the reading: one request per row, not one per reading.
    EXPECT_EQ(delegate_->reboots, reboots + 1);
    EXPECT_EQ(manager_->cameraHelper(), nullptr);
  }
  // The log is shared by the rows, so three rows make three lines.
  EXPECT_EQ(lines("[INFO] [DeviceManager] Camera extension has been re-enabled or re-installed. Remediation is "
                  "required to activate."),
            3);
  EXPECT_EQ(lines("[INFO] [DeviceManager] Requesting reboot."), 3);
}

TEST_F(DeviceManagerTest, InstalledWithoutTheDeviceSearchesForIt) {
  // A search can find the device, end without it or throw. The last two lead to the same state and
  // are told apart by the log line.
  const struct {
    bool appears;
    bool fails;
    const char* state;
    const char* line;
  } cases[] = {
      {true, false, "Installed", "[INFO] [DeviceManager] Camera extension is now available."},
      {false, false, "Requires reboot",
       "[INFO] [DeviceManager] Camera extension remains unavailable. Remediation is required to activate."},
      {false, true, "Requires reboot", "[INFO] [DeviceManager] Failed activating camera extension: search failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    runOn(manager_->stopDevices());
    // Needed in each round, because a successful search in the first row leaves the device present
    // and the next row would then skip the search.
    scripted_->setPresent(false);
    scripted_->setSearch(c.appears, c.fails);
    readState({kInstalled});
    EXPECT_EQ(state().description(), c.state);
    EXPECT_EQ(lines(c.line), 1);
    // Without a device there is nothing to attach a helper to, so it exists in the first row
    // alone.
    EXPECT_EQ(manager_->cameraHelper() != nullptr, c.appears);
  }
  // One search per row, with 60 attempts at 1000 ms, so a real system gets about a minute to
  // finish the installation.
  EXPECT_EQ(scripted_->searches(), std::vector<std::string>(3, "54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD 60x1000ms"));
  EXPECT_EQ(lines("[INFO] [DeviceManager] Camera extension is unavailable, waiting for system to finish up "
                  "installation."),
            3);
}

TEST_F(DeviceManagerTest, AFailingHelperGivesTheErrorStateAndARestartWithoutDelegateOnlyLogs) {
  // The reading itself succeeds and the device is found; the failure comes from making the helper
  // and turns Installed into an error.
  scripted_->setFailHelpers(true);
  readState({kInstalled});
  EXPECT_EQ(state().description(), "Error: no source stream");
  EXPECT_EQ(lines("[FAULT] [DeviceManager] Failed to configure camera helper: no source stream"), 1);
  EXPECT_EQ(lines("[ERROR] [DeviceManager] Camera extension encountered error: no source stream"), 1);
  // The record carries the exception's text, so the rest of the application learns the reason as
  // well.
  EXPECT_EQ(services_->cameras().back().state.additionalInfo, "no source stream");

  manager_->setDelegate({});
  scripted_->setFailHelpers(false);
  // An installed reading followed by an empty one leads to a restart. With no delegate set, the
  // state still changes and the request ends in a log line.
  readState({kInstalled, {}});
  EXPECT_EQ(shown(), UIState::requiresReboot());
  EXPECT_EQ(lines("[ERROR] [DeviceManager] No delegate to respond to reboot request."), 1);
  // The delegate object is still alive but no longer registered, so its count must stay at zero.
  EXPECT_EQ(delegate_->reboots, 0);
}

TEST_F(DeviceManagerTest, StoppingTheDevicesGivesUnknown) {
  readState({kInstalled});
  runOn(manager_->stopDevices());
  EXPECT_EQ(state().description(), "Unknown");
  EXPECT_EQ(shown(), UIState::unknown());
  EXPECT_EQ(manager_->cameraHelper(), nullptr);
  EXPECT_EQ(lines("[INFO] [DeviceManager] Camera extension state is unknown, which is valid while reloading."), 1);
  // Unknown has no raw state of its own and is recorded as an error with empty text, while a real
  // error carries its message.
  EXPECT_EQ(services_->cameras().back().state.rawState, Raw::error);
  EXPECT_EQ(services_->cameras().back().state.additionalInfo, "");
}

TEST_F(DeviceManagerTest, StartingTheDevicesReadsTheStateAndFollowsTheSystem) {
  // Queued before the start, because startDevices() takes its first reading from it.
  copies_.set({kAwaiting});
  runOn(manager_->startDevices());
  EXPECT_EQ(state().description(), "Awaiting user approval");

  // A callback's state is never taken: the state comes from a new reading.
  copies_.set({kInstalled});
  // The callback says uninstalling while the copies say installed, so the result shows which of
  // the two the manager believed.
  manager_->systemExtensionRequestManagerDidUpdateExtensionState(*manager_->cameraExtensionRequestManager(),
                                                                 State::uninstalling());
  settle();
  EXPECT_EQ(state().description(), "Installed");
  // Looks through the recorded changes too: the callback's state must not have been held even for
  // a moment before the new reading.
  for (const auto& change : services_->stateChanges()) EXPECT_EQ(change.find("Uninstalling"), std::string::npos);
}

// ---- The fault: a live helper replaced without being stopped ----

TEST_F(DeviceManagerTest, AnUpdateThenInstalledGivesEachReaderOneDisconnectAndOneConnect) {
  // The scripted helper reports in list order, so the expected messages below need no sorting.
  scripted_->setClients({client(11, "us.zoom.xos", "zoom.us"), client(12, "com.apple.FaceTime", "FaceTime")});
  readState({kInstalled});
  ASSERT_EQ(scripted_->helpers().size(), 1u);
  EXPECT_EQ(services_->messages().size(), 2u);
  services_->clear();

  // The embedded build is newer: the manager activates it, and the system reports it installed.
  answer_ = [](se::testing::FakeSystem& system, const se::OSSystemExtensionRequestRef& r) { system.finish(r, 0); };
  // The first two readings give version 0, so the manager asks for an activation, which answer_
  // finishes with result 0. The third reading gives version 1 and the state becomes Installed with
  // a new helper.
  readState({kOld, kOld, kInstalled});
  EXPECT_EQ(state().description(), "Installed");
  ASSERT_EQ(scripted_->helpers().size(), 2u);
  // Both disconnects stand before the connects: the old helper has to be stopped before the new
  // one starts, or the web app would count readers twice.
  EXPECT_EQ(messageLog(), (std::vector<std::string>{
                              R"(camera_app_disconnected {"appID":"us.zoom.xos","appName":"zoom.us"} flagged)",
                              R"(camera_app_disconnected {"appID":"com.apple.FaceTime","appName":"FaceTime"} flagged)",
                              R"(camera_app_connected {"appID":"us.zoom.xos","appName":"zoom.us"} flagged)",
                              R"(camera_app_connected {"appID":"com.apple.FaceTime","appName":"FaceTime"} flagged)",
                          }));
  // One stop for one replacement; the new helper is still running here.
  EXPECT_EQ(lines("[INFO] [DeviceManager] Stopping camera helper"), 1);
}

// ---- Activation, deactivation and menu titles ----

TEST_F(DeviceManagerTest, TheMenuTitlesFollowTheShownState) {
  const std::string ellipsis = "\u2026";
  // A nullptr title means that the item is hidden, the update returns false and the old title
  // stays. Error and Uninstalling offer an installation but no removal, Installed and Installing
  // the reverse, and Unknown offers neither.
  const struct {
    UIState state;
    const char* activation;
    const char* deactivation;
  } cases[] = {
      {UIState::installed({client(1, "a", "A")}), nullptr, "Uninstall velto Camera\u2026"},
      {UIState::error(std::make_exception_ptr(std::runtime_error("x"))), "Install velto Camera\u2026", nullptr},
      {UIState::unknown(), nullptr, nullptr},
      {UIState::notInstalled(), "Install velto Camera\u2026", nullptr},
      {UIState::awaitingUserApproval(), "Approve velto Camera\u2026", "Uninstall velto Camera\u2026"},
      {UIState::installing(), nullptr, "Uninstall velto Camera\u2026"},
      {UIState::requiresReboot(), "Reboot to use velto Camera\u2026", "Uninstall velto Camera\u2026"},
      {UIState::needsUpdate(), "Update velto Camera\u2026", "Uninstall velto Camera\u2026"},
      {UIState::uninstalling(), "Install velto Camera\u2026", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.description());
    // Sets the shown state directly, past the state machine, so the titles can be checked without
    // readings that lead to each state.
    manager_->cameraExtensionStateProvider().setState(c.state);
    // Starts from a title that no state produces, so an untouched item can be told from an updated
    // one.
    auto activation = platform::appkit::MenuItem::make("old");
    auto deactivation = platform::appkit::MenuItem::make("old");
    EXPECT_EQ(manager_->updateCameraExtensionActivationMenuItem(*activation), c.activation != nullptr);
    EXPECT_EQ(manager_->updateCameraExtensionDeactivationMenuItem(*deactivation), c.deactivation != nullptr);
    EXPECT_EQ(activation->isHidden(), c.activation == nullptr);
    EXPECT_EQ(deactivation->isHidden(), c.deactivation == nullptr);
    EXPECT_EQ(activation->title(), c.activation ? c.activation : "old") << "a hidden item keeps its title";
    EXPECT_EQ(deactivation->title(), c.deactivation ? c.deactivation : "old");
  }
}

TEST_F(DeviceManagerTest, AWatchdogIsArmedOnlyFromAwaitingApprovalOrDisabled) {
  // The system answers that it needs the user, which leaves the request open, so the activation
  // does not end in a result.
  answer_ = [](se::testing::FakeSystem& system, const se::OSSystemExtensionRequestRef& r) {
    system.needsUserApproval(r);
  };
  const struct {
    std::vector<se::OSSystemExtensionProperties> copies;
    bool watchdog;
  } cases[] = {{{}, false}, {kAwaiting, true}, {kDisabled, true}, {kInstalled, false}};
  // A running total, because watchdogTimeouts() keeps the earlier entries: after the four rows it
  // is 0, 1, 2 and 2.
  std::size_t armed = 0;
  for (const auto& c : cases) {
    runOn(manager_->stopDevices());
    readState({c.copies});
    runOn(manager_->activateCameraExtension());
    if (c.watchdog) ++armed;
    EXPECT_EQ(watchdogTimeouts().size(), armed);
    // Ends this row's wait, so that no watchdog reaches into the next row.
    timeOut();
    settle();
  }
  // Checks the length the manager asked for; the test itself does not wait that second.
  for (auto timeout : watchdogTimeouts()) EXPECT_EQ(timeout, std::chrono::seconds(1));
  // Four lines for four rows: the attempt is logged even when the extension is installed and the
  // request is refused.
  EXPECT_EQ(lines("[INFO] [DeviceManager] Activating camera extension"), 4);
}

TEST_F(DeviceManagerTest, TheWatchdogOpensTheApprovalPaneOnlyWhenNothingAnsweredAndTheCameraIsNotActive) {
  const auto approval = CameraExtensionHost::Constants::systemPreferencesApprovalURL().string();
  // The rows tell apart the watchdog's ends: a window lost its key status, nothing happened, or
  // nothing happened but the camera became active meanwhile. The approval pane opens in the second
  // case alone.
  const struct {
    const char* name;
    bool keyResigned;
    std::vector<se::OSSystemExtensionProperties> after;
    bool opened;
  } cases[] = {
      {"a window resigned key", true, kAwaiting, false},
      {"nothing answered", false, kAwaiting, true},
      {"nothing answered, now installed", false, kInstalled, false},
  };
  answer_ = [](se::testing::FakeSystem& system, const se::OSSystemExtensionRequestRef& r) {
    system.needsUserApproval(r);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runOn(manager_->stopDevices());
    services_->clear();
    readState({kAwaiting});
    runOn(manager_->activateCameraExtension());
    EXPECT_TRUE(manager_->hasNotificationWatchdog());
    // Reads again just for the row whose later copy is enabled. The check for an empty list comes
    // first because it protects the access to element 0.
    if (!c.after.empty() && c.after[0].isEnabled) readState({c.after});
    if (c.keyResigned) {
      // Posted to center_, the notification center given to the watchdog. A window that loses key
      // status is taken as a sign that the system showed its own dialog.
      center_.post(platform::foundation::Notification(std::string(platform::appkit::NSWindowDidResignKeyNotification)));
      settle();
    }
    // In the first row the notification has already been handled, so letting the time pass now
    // must not open the pane after all.
    timeOut();
    settle();
    runOn(manager_->waitUntilIdle());
    EXPECT_FALSE(manager_->hasNotificationWatchdog());
    EXPECT_EQ(services_->opened(), c.opened ? std::vector<std::string>{approval} : std::vector<std::string>());
  }
  // Two of three rows run into the timeout. Both log this line, but the row that is installed by
  // then logs the skip below and opens nothing.
  EXPECT_EQ(lines("[INFO] [DeviceManager] Activation request was not honored by the system by presenting a UI."), 2);
  EXPECT_EQ(lines("[INFO] [DeviceManager] Skipping opening System Settings because camera extension is already "
                  "active."),
            1);
}

TEST_F(DeviceManagerTest, RefusedActivationsEndInAnAlertAndTheErrorState) {
  // The rows fail at different points: before a request is submitted, after a successful result
  // that the readings do not confirm, and by an error from the system. The last has no fixed
  // message, so its text is just compared between the places it appears in.
  const struct {
    const char* name;
    std::vector<se::OSSystemExtensionProperties> before;
    std::function<void(se::testing::FakeSystem&, const se::OSSystemExtensionRequestRef&)> answer;
    std::vector<std::vector<se::OSSystemExtensionProperties>> lists;
    const char* message;
  } cases[] = {
      {"installed", kInstalled, nullptr, {kInstalled}, "Request cannot be submitted in current state: Installed"},
      {"result not installed",
       {},
       [](se::testing::FakeSystem& system, const se::OSSystemExtensionRequestRef& r) { system.finish(r, 0); },
       {{}, {}},
       "Camera extension state is unexpected: Not installed."},
      {"failed",
       {},
       [](se::testing::FakeSystem& system, const se::OSSystemExtensionRequestRef& r) {
         system.fail(r, OSSystemExtensionError(OSSystemExtensionErrorCode::extensionNotFound));
       },
       {{}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears the error left by the row before, so the attempt starts from this row's own
    // state.
    runOn(manager_->stopDevices());
    readState({c.before});
    services_->clear();
    answer_ = c.answer;
    // Replaces the copies after the starting state was read, so these lists serve the readings
    // made during the activation.
    copies_.set(c.lists);
    runOn(manager_->activateCameraExtension());
    const auto description = state().description();
    // rfind with position 0 tests for a prefix. The assertion guards the substr below, which
    // relies on the seven characters of "Error: ".
    ASSERT_EQ(description.rfind("Error: ", 0), 0u) << description;
    const std::string message = description.substr(7);
    if (c.message) EXPECT_EQ(message, c.message);
    EXPECT_EQ(lines("[ERROR] [DeviceManager] Activation failed with error: " + message), 1);
    // Log, alert, event and state must carry the same message, so that the user and the reports
    // see one reason.
    EXPECT_EQ(services_->alerts(), std::vector<std::string>{message});
    // The attempt is recorded before the outcome is known, so a failed installation leaves two
    // events in this order.
    EXPECT_EQ(services_->events(), (std::vector<std::string>{"virtual_camera_installation_attempted",
                                                             "virtual_camera_installation_failed error: " + message}));
    EXPECT_EQ(shown().stateCase(), UIState::Case::error);
  }
}

TEST_F(DeviceManagerTest, DeactivationFailuresByCode) {
  // fullPath marks a failure with alert, event and error state. With code 13 the user did not
  // authorize the removal, which counts as a cancellation: the state stays Installed and just a
  // log line is written.
  const struct {
    int code;
    bool fullPath;
  } cases[] = {{13, false}, {11, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    runOn(manager_->stopDevices());
    readState({kInstalled});
    services_->clear();
    // The code is captured by value, because answer_ belongs to the fixture and outlives the loop
    // and its table.
    answer_ = [code = c.code](se::testing::FakeSystem& system, const se::OSSystemExtensionRequestRef& r) {
      system.fail(r, OSSystemExtensionError(code));
    };
    runOn(manager_->deactivateCameraExtension());
    // The comparison runs both ways: the state has to change on the full path and must not change
    // on a cancellation.
    EXPECT_EQ(state().description() != "Installed", c.fullPath);
    EXPECT_EQ(services_->alerts().size(), c.fullPath ? 1u : 0u);
    EXPECT_EQ(services_->events().size(), c.fullPath ? 1u : 0u);
  }
  EXPECT_EQ(lines("[INFO] [DeviceManager] Deactivation canceled due to missing authorization by user."), 1);
  // The list was emptied at the start of the second row, so the first event belongs to code 11.
  EXPECT_EQ(services_->events().at(0).rfind("virtual_camera_deinstallation_failed error: ", 0), 0u);
}

TEST_F(DeviceManagerTest, ADeactivationThatNeedsARestartIsRefused) {
  readState({kInstalled});
  // Result 1 means that the request is completed after a restart, in contrast to the 0 used
  // elsewhere. For a removal the manager treats it as an unexpected state and reports a failure.
  answer_ = [](se::testing::FakeSystem& system, const se::OSSystemExtensionRequestRef& r) { system.finish(r, 1); };
  copies_.set({kInstalled});
  runOn(manager_->deactivateCameraExtension());
  EXPECT_EQ(lines("[ERROR] [DeviceManager] Deactivation failed with error: Camera extension state is unexpected: "
                  "Requires reboot."),
            1);
  EXPECT_EQ(services_->alerts().size(), 1u);
}

// ---- Permissions and reports ----

TEST_F(DeviceManagerTest, PermissionsAreAskedForOnlyWhenNotDetermined) {
  using S = AVAuthorizationStatus;
  // Camera and microphone are decided separately: in the last row the camera is asked for while
  // the restricted microphone is left alone.
  const struct {
    S camera, microphone;
    int cameraRequests, microphoneRequests;
  } cases[] = {{S::notDetermined, S::notDetermined, 1, 1},
               {S::authorized, S::denied, 0, 0},
               {S::notDetermined, S::restricted, 1, 0}};
  // The helpers count their requests since SetUp, so the expected numbers are added up over the
  // rows: camera 1, 1, 2 and microphone 1, 1, 1.
  int camera = 0, microphone = 0;
  for (const auto& c : cases) {
    camera_->setStatus(c.camera);
    microphone_->setStatus(c.microphone);
    runOn(manager_->requestCaptureDevicePermissions());
    camera += c.cameraRequests;
    microphone += c.microphoneRequests;
    EXPECT_EQ(camera_->requests(), camera);
    EXPECT_EQ(microphone_->requests(), microphone);
  }
  // The status alone would allow a request, but the restriction makes it fail. The failure is
  // logged, and the operation still returns normally.
  camera_->setRestricted(true);
  camera_->setStatus(S::notDetermined);
  runOn(manager_->requestCaptureDevicePermissions());
  EXPECT_EQ(microphone_->requests(), microphone) << "the microphone is still asked after the camera failed";
  EXPECT_EQ(lines("[ERROR] [DeviceManager] Failed to request camera capture permission: Access to the device has been "
                  "restricted by your administrator."),
            1);
}

TEST_F(DeviceManagerTest, TheManagerIsBothHelpersDelegateAndAnswersTheSystemReport) {
  EXPECT_EQ(camera_->delegate(), manager_);
  EXPECT_EQ(microphone_->delegate(), manager_);
  // The start was recorded while SetUp made the manager.
  EXPECT_EQ(services_->streamDeck(), std::vector<std::string>{"start"});
  manager_->stopStreamDeckManager();
  EXPECT_EQ(services_->streamDeck(), (std::vector<std::string>{"start", "stop"}));

  // The two statuses differ, so the report would show it if camera and microphone were swapped.
  camera_->setStatus(AVAuthorizationStatus::authorized);
  microphone_->setStatus(AVAuthorizationStatus::denied);
  readState({kInstalled});
  const auto info = runOn(manager_->info());
  EXPECT_EQ(info.cameraAuthorization, "Authorized");
  EXPECT_EQ(info.microphoneAuthorization, "Denied");
  EXPECT_EQ(info.cameraExtensionState, "Installed");
}

TEST_F(DeviceManagerTest, TheVirtualCameraRecordByStateAndLocation) {
  const auto error = State::error(std::make_exception_ptr(std::runtime_error("broken")));
  const std::string outside = "App bundle is not located in Applications folder.";
  // Installing, Installed and Requires reboot are recorded as they are wherever the bundle lies.
  // The other states become notInstallable outside the Applications folder, since an installation
  // could not succeed from there.
  const struct {
    State state;
    Raw inside;
    std::string insideMessage;
    Raw outsideRaw;
  } cases[] = {
      {State::installing(), Raw::installing, "", Raw::installing},
      {State::installed(), Raw::installed, "", Raw::installed},
      {State::requiresReboot(), Raw::needsReboot, "", Raw::needsReboot},
      {State::unknown(), Raw::error, "", Raw::notInstallable},
      {State::notInstalled(), Raw::notInstalled, "", Raw::notInstallable},
      {State::awaitingUserApproval(), Raw::awaitingUserApproval, "", Raw::notInstallable},
      {State::disabled(), Raw::awaitingUserApproval, "", Raw::notInstallable},
      {State::needsUpdate(), Raw::needsUpdate, "", Raw::notInstallable},
      {State::uninstalling(), Raw::uninstalling, "", Raw::notInstallable},
      {error, Raw::error, "broken", Raw::notInstallable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.description());
    // Assigns the state directly, so that states such as Installing can be checked without a
    // system that stays in them.
    runOn(manager_->assignExtensionStateForTesting(c.state));
    for (bool inside : {true, false}) {
      services_->setInApplications(inside);
      const auto camera = runOn(manager_->corvelVirtualCamera());
      const Raw raw = inside ? c.inside : c.outsideRaw;
      // True for the three raw states that ignore the location; for these the extra text stays the
      // row's own even outside the folder.
      const bool located = raw == Raw::installing || raw == Raw::installed || raw == Raw::needsReboot;
      EXPECT_EQ(camera.state.rawState, raw);
      EXPECT_EQ(camera.state.description, velto::ToString(raw));
      // For the error row this gives "broken" inside the folder and the location text outside: the
      // wrong place hides the original error.
      EXPECT_EQ(camera.state.additionalInfo, inside || located ? c.insideMessage : outside);
      // The states were assigned and not read, so no helper was made and there are no readers to
      // list.
      EXPECT_TRUE(camera.clients.empty());
    }
  }
  // The location check now throws. The update must log that and send no record at all, not one
  // with a guessed location.
  services_->setInApplications(true, true);
  services_->clear();
  runOn(manager_->updateCorvelWithVirtualCamera());
  EXPECT_TRUE(services_->cameras().empty());
  EXPECT_EQ(lines("[ERROR] [DeviceManager] Failed to update corvel with virtual camera: no applications folder"), 1);
}

TEST_F(DeviceManagerTest, TwoClientsOfOneApplicationGiveOneName) {
  // Pids 11 and 12 are two processes of one application, and the record has names and not
  // processes, so they become one entry.
  scripted_->setClients({client(11, "us.zoom.xos", "zoom.us"), client(12, "us.zoom.xos", "zoom.us"),
                         client(13, "com.apple.FaceTime", "FaceTime")});
  readState({kInstalled});
  const auto camera = runOn(manager_->corvelVirtualCamera());
  // FaceTime was given last but comes first, because the names are sorted.
  EXPECT_EQ(camera.clients, (std::vector<std::string>{"FaceTime", "Zoom"}));
}

TEST_F(DeviceManagerTest, OnlyAFirstPermissionDecisionSendsAnEventAndARecord) {
  using S = AVAuthorizationStatus;
  // A decision is a first one when it starts from notDetermined. The third row starts from denied
  // and sends nothing; the fourth ends in restricted, which updates the record but has no event,
  // as the user did not decide.
  const struct {
    RecordingCaptureDevicePermissionHelper* helper;
    S from, to;
    std::vector<std::string> events;
    bool record;
  } cases[] = {
      {camera_.get(), S::notDetermined, S::authorized, {"camera_permission_authorized"}, true},
      {microphone_.get(), S::notDetermined, S::denied, {"microphone_permission_denied"}, true},
      {camera_.get(), S::denied, S::authorized, {}, false},
      {camera_.get(), S::notDetermined, S::restricted, {}, true},
  };
  for (const auto& c : cases) {
    services_->clear();
    // The record takes the camera's status from the helper and not from the arguments below, so
    // the helper has to hold the new value before the call.
    camera_->setStatus(c.to == S::restricted ? S::restricted : S::authorized);
    manager_->authorizationStatusChanged(c.from, c.to, *c.helper);
    settle();
    EXPECT_EQ(services_->events(), c.events);
    EXPECT_EQ(services_->capabilities().size(), c.record ? 1u : 0u);
  }
  // The list was emptied at the start of each row, so this record is the one from the last row,
  // with the camera restricted.
  const auto record = services_->capabilities().back();
  EXPECT_EQ(record.camera.authorization.rawState, velto::CaptureDeviceRawState::restricted);
  EXPECT_TRUE(record.nativeSeg);
  EXPECT_TRUE(record.supportsWebMiniRemote);
  EXPECT_EQ(record.hardwareInfo.cpuArch, "x86_64");

  // Neither video nor audio, so the manager cannot tell which permission changed: it logs the
  // media type and sends no record.
  RecordingCaptureDevicePermissionHelper other(platform::avfoundation::MediaType::muxed());
  services_->clear();
  manager_->authorizationStatusChanged(S::notDetermined, S::authorized, other);
  settle();
  EXPECT_TRUE(services_->capabilities().empty());
  EXPECT_EQ(lines("[ERROR] [DeviceManager] Unexpected media type: muxx"), 1);
}

// ---- Camera-client reports ----

TEST_F(DeviceManagerTest, ClientReportsCarryTheirDetailsAndFlags) {
  readState({kInstalled});
  auto helper = scripted_->helpers().at(0);
  services_->clear();
  // With an empty appID the client has no bundle identifier, so the event below falls back on the
  // title Zoom.
  const auto zoom = client(11, "", "zoom.us");
  auto own = client(12, "app.velto.corvel.helper", "Velto Helper");
  auto old = client(13, "com.apple.FaceTime", "FaceTime");
  // 90500 ms before the test clock's present time, which gives the duration of 90.5 seconds on
  // disconnect.
  old.connectionDate = clock.wallNow() - std::chrono::milliseconds(90500);

  // The shown state is made from the helper's list and not from the reports, so the list has to be
  // right before the calls.
  helper->setClients({zoom});
  manager_->streamingClientConnected(*helper, zoom, true);
  manager_->streamingClientConnected(*helper, own, false);
  manager_->streamingClientDisconnected(*helper, old, false);
  // The reports return before their work is done; the messages and records are there once the
  // manager has settled.
  settle();
  EXPECT_EQ(messageLog(), (std::vector<std::string>{
                              R"(camera_app_connected {"appID":"","appName":"zoom.us"} flagged)",
                              R"(camera_app_connected {"appID":"app.velto.corvel.helper","appName":"Velto Helper"})",
                              R"(camera_app_disconnected {"appID":"com.apple.FaceTime","appName":"FaceTime"})",
                          }));
  // Three messages but two events: the application's own process is announced to the web app and
  // left out of the usage events and records.
  EXPECT_EQ(services_->events(), (std::vector<std::string>{"connected Zoom", "disconnected com.apple.FaceTime"}));
  ASSERT_EQ(services_->durations().size(), 1u);
  EXPECT_DOUBLE_EQ(services_->durations()[0], 90.5);
  EXPECT_EQ(services_->cameras().size(), 2u) << "none for the own process";
  // Just the client in the helper's list is shown, although two connects were reported.
  EXPECT_EQ(shown(), UIState::installed({zoom}));
  EXPECT_EQ(lines("[INFO] [DeviceManager] zoom.us connected as first virtual camera client."), 1);
  EXPECT_EQ(lines("[INFO] [DeviceManager] Velto Helper connected as a virtual camera client."), 1);
  EXPECT_EQ(lines("[INFO] [DeviceManager] FaceTime disconnected."), 1);
}

TEST_F(DeviceManagerTest, ANameThatIsNotUTF8SendsNothing) {
  readState({kInstalled});
  auto helper = scripted_->helpers().at(0);
  services_->clear();
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so the JSON for the message cannot be made. The
  // report stops there: no message, event or record may follow, since they would disagree with
  // what the web app knows.
  manager_->streamingClientConnected(*helper, client(11, "x", "bad\xff"), true);
  manager_->streamingClientDisconnected(*helper, client(11, "x", "bad\xfe"), true);
  settle();
  EXPECT_TRUE(services_->messages().empty());
  EXPECT_TRUE(services_->events().empty());
  EXPECT_TRUE(services_->cameras().empty());
  EXPECT_EQ(lines("[FAULT] [DeviceManager] Failed to send connected event to web app: Could not convert data to string "
                  "for JSON encoding."),
            1);
  EXPECT_EQ(lines("[FAULT] [DeviceManager] Failed to send disconnected event to web app: Could not convert data to "
                  "string for JSON encoding."),
            1);
}

TEST_F(DeviceManagerTest, TheOwnDisconnectReportOnlyWhileNoClientReads) {
  // There is no helper at this point, which counts as no reader, so this call does send the event;
  // clear() below removes its message.
  runOn(manager_->sendCameraDisconnectEvent());
  scripted_->setClients({client(11, "us.zoom.xos", "zoom.us")});
  readState({kInstalled});
  services_->clear();
  // A client is reading, so a disconnect report would be wrong and the call sends nothing.
  runOn(manager_->sendCameraDisconnectEvent());
  EXPECT_TRUE(services_->messages().empty());
  // Empties the running helper's list without a report, so the message below can come just from
  // the explicit call.
  scripted_->helpers().at(0)->setClients({});
  runOn(manager_->sendCameraDisconnectEvent());
  EXPECT_EQ(messageLog(), std::vector<std::string>{
                              R"(camera_app_disconnected {"appID":"app.velto.corvel","appName":"Velto"} flagged)"});
  // Two of the three calls log the line: the first without a helper and the last with an empty
  // list.
  EXPECT_EQ(lines("[INFO] [DeviceManager] Sending virtual camera disconnect event to web app."), 2);
  // The report is about the application itself and goes to the web app alone, without a usage
  // event.
  EXPECT_TRUE(services_->events().empty());
}

}  // namespace
}  // namespace devicemanager::testing
