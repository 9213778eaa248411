/*
 * Checks the layer above the client: which properties an event carries, when a change of user
 * resets the client, what a shutdown waits for and which event a change of the camera extension's
 * state gives. A recording object keeps what would be sent. Calls on it start operations that end
 * later, so tests settle or poll before they read the record. Identify also compares and stores
 * the user in the defaults, which outlast a single recording object, so the tests about stored
 * users set that value first. The table of state changes calls a static function and needs no
 * fixture.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "app/Analytics/tests/AnalyticsFixture.h"
#include "app/Browser/WebApp.h"
#include "packages/Common/BaseError.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using State = Analytics::ExtensionState;
using Case = State::Case;

// The message is distinctive, so finding it under "reason" proves that the text came from the
// error object.
class TestError : public Common::BaseErrorOf<TestError> {
 public:
  int errorCode() const override { return 7; }
  std::string errorMessage() const override { return "The camera went away."; }
};

class AnalyticsTest : public AnalyticsFixture {
 protected:
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();

  // Settles first because logEvent can return before its operation has ended. A function that
  // returns a value cannot use ASSERT, so an empty record is reported by EXPECT and gives a blank
  // event instead of reading the front of an empty list.
  RecordingAnalytics::Event onlyEvent() {
    settle(*analytics);
    const auto events = analytics->events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? RecordingAnalytics::Event{} : events.front();
  }

  // Boost.JSON objects iterate in insertion order, so comparing this list checks the order of the
  // properties as well as their names.
  static std::vector<std::string> keys(const boost::json::object& object) {
    std::vector<std::string> names;
    for (const auto& entry : object) names.emplace_back(entry.key());
    return names;
  }
};

TEST_F(AnalyticsTest, AnEventBeforeTheWebAppHasExactlySixBaseProperties) {
  analytics->logEvent("finished_launch");
  const auto event = onlyEvent();
  EXPECT_EQ(event.name, "finished_launch");
  EXPECT_EQ(keys(event.properties), (std::vector<std::string>{"app", "$os", "component", "corvel_version",
                                                              "corvel_release_track", "hardware_id"}));
  // A fixed name, not the bundle's identifier, which the fixture sets to "app.velto.corvel".
  EXPECT_EQ(event.properties.at("app"), "velto.macos.corvel");
  EXPECT_EQ(event.properties.at("$os"), "Mac");
  EXPECT_EQ(event.properties.at("component"), "corvel");
  EXPECT_EQ(event.properties.at("corvel_version"), "1234");
  EXPECT_EQ(event.properties.at("corvel_release_track"), "beta");
  const std::string hardware(event.properties.at("hardware_id").as_string());
  EXPECT_EQ(hardware, Hardware::identifier().string());
  EXPECT_EQ(hardware.size(), 36u);
  // Digits and hyphens pass, as islower is false for them; only a lower-case letter fails. The
  // cast is needed because islower is undefined for negative char values other than EOF.
  for (char c : hardware) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << hardware;
}

TEST_F(AnalyticsTest, TheWebAppAddsReleaseTrackAndBuildOnceThePageGaveThem) {
  auto webApp = WebApp::Main::make();
  analytics->setWebApp(webApp);
  analytics->logEvent("before_the_page");
  // Ends the first event's operation while the page's values are still unset. Otherwise it might
  // read them after the lines below have set them.
  settle(*analytics);
  webApp->build.set("b42");
  webApp->releaseTrack.set("alpha");
  analytics->logEvent("after_the_page");
  settle(*analytics);

  const auto events = analytics->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(keys(events[0].properties).size(), 6u) << "none given yet";
  // The page's two values come between "component" and "corvel_version", not at the end, and make
  // eight properties out of six.
  EXPECT_EQ(keys(events[1].properties),
            (std::vector<std::string>{"app", "$os", "component", "release_track", "build", "corvel_version",
                                      "corvel_release_track", "hardware_id"}));
  EXPECT_EQ(events[1].properties.at("release_track"), "alpha");
  EXPECT_EQ(events[1].properties.at("build"), "b42");
}

TEST_F(AnalyticsTest, ABundleWithoutAVersionTextGivesZero) {
  // The version here is a JSON number, which does not count as text, so the result is "0" and not
  // "12". The analytics object existed before this bundle was written, so the version cannot have
  // been fixed at construction.
  writeBundle(R"({"CFBundleVersion": 12})");
  analytics->logEvent("e");
  EXPECT_EQ(onlyEvent().properties.at("corvel_version"), "0");
}

TEST_F(AnalyticsTest, BaseKeysWinAndValuesTheClientDoesNotTakeAreDropped) {
  struct Unsendable {};
  // "app" is given with the same type as the base value and "component" with another; both lose,
  // so the key alone decides.
  analytics->logEvent("e", {{"app", std::string("mine")},
                            {"component", 3},
                            {"count", 5},
                            {"big", std::int64_t{1} << 40},
                            {"ratio", 1.5},
                            {"flag", true},
                            {"text", "t"},
                            {"string", std::string("s")},
                            {"uuid", platform::foundation::Uuid()},
                            {"nan", std::numeric_limits<double>::quiet_NaN()},
                            {"infinity", std::numeric_limits<double>::infinity()},
                            {"object", Unsendable{}},
                            {"list", std::vector<int>{1, 2}}});
  const auto properties = onlyEvent().properties;
  EXPECT_EQ(properties.at("app"), "velto.macos.corvel");
  EXPECT_EQ(properties.at("component"), "corvel");
  EXPECT_EQ(properties.at("count"), 5);
  // 2 to the power 40 is 1099511627776, too large for 32 bits, so narrowing to a 32-bit integer
  // would show here.
  EXPECT_EQ(properties.at("big"), std::int64_t{1} << 40);
  EXPECT_EQ(properties.at("ratio"), 1.5);
  EXPECT_EQ(properties.at("flag"), true);
  EXPECT_EQ(properties.at("text"), "t");
  EXPECT_EQ(properties.at("string"), "s");
  // A default-made Uuid is all zeros and is sent as text.
  EXPECT_EQ(properties.at("uuid"), "00000000-0000-0000-0000-000000000000");
  // A value that cannot be sent takes its key with it; it does not become null. JSON has no form
  // for NaN or infinity.
  for (const char* dropped : {"nan", "infinity", "object", "list"})
    EXPECT_FALSE(properties.contains(dropped)) << dropped;
}

TEST_F(AnalyticsTest, AnErrorEventsReasonIsTheLocalizedDescription) {
  analytics->logErrorEvent("virtual_camera_installation_failed", std::make_exception_ptr(TestError()));
  const auto properties = onlyEvent().properties;
  EXPECT_EQ(properties.at("reason"), "The camera went away.");
  // Six base properties and the reason. The error's code, 7, is not sent as a property of its own.
  EXPECT_EQ(keys(properties).size(), 7u);
}

TEST_F(AnalyticsTest, IdentifyResetsOnlyForAnotherStoredUser) {
  struct Row {
    std::optional<std::string> stored;
    int resets;
  };
  // No stored user means there is nobody to reset, and the same user needs no reset; only "u0"
  // followed by "u1" causes one.
  for (const Row& row : {Row{std::nullopt, 0}, Row{"u1", 0}, Row{"u0", 1}}) {
    auto defaults = platform::foundation::UserDefaults::standard();
    if (row.stored)
      defaults->setString("LastKnownUserID", *row.stored);
    else
      defaults->removeObjectForKey("LastKnownUserID");
    // A new object for each row, so the reset count starts at zero. The stored user does carry
    // over, being "u1" after every row, which is why each row sets or removes it first.
    auto recording = std::make_shared<RecordingAnalytics>();
    recording->identify("u1");
    settle(*recording);
    const auto stored = row.stored.value_or("none");
    EXPECT_EQ(recording->recordingClient().resetCount(), row.resets) << stored;
    const auto identified = recording->recordingClient().identified();
    ASSERT_EQ(identified.size(), 1u) << stored;
    EXPECT_EQ(identified[0].distinctID, "u1");
    EXPECT_TRUE(identified[0].usePeople) << "with the profile option";
    EXPECT_EQ(defaults->stringForKey("LastKnownUserID"), "u1");
  }
}

TEST_F(AnalyticsTest, IdentifyWaitsForTheResetThenStoresTheNewUser) {
  auto defaults = platform::foundation::UserDefaults::standard();
  defaults->setString("LastKnownUserID", "u1");
  auto& client = analytics->recordingClient();
  // A held reset stays open until completeHeldReset, which stops identify between the reset and
  // the new identity.
  client.setHoldsResets(true);
  analytics->identify("u2");
  // Bounded wait for the operation to reach the client's reset.
  for (int i = 0; i < 1000 && client.resetCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(client.resetCount(), 1);
  analytics->logEvent("meanwhile");
  // Settling would not return here, since it waits for every operation and identify is still held.
  // Polling 1000 times at 5 ms gives up after about 5 s.
  for (int i = 0; i < 1000 && client.tracked().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(client.tracked().size(), 1u) << "other operations run while identify waits";
  EXPECT_TRUE(client.identified().empty());
  // The new user must not be stored before the reset completes. If the program ended in between,
  // the next identify("u2") would find "u2" already stored and skip the reset.
  EXPECT_EQ(defaults->stringForKey("LastKnownUserID"), "u1");

  ASSERT_TRUE(client.completeHeldReset());
  // Can return now that the reset has completed and identify is able to finish.
  settle(*analytics);
  ASSERT_EQ(client.identified().size(), 1u);
  EXPECT_EQ(client.identified()[0].distinctID, "u2");
  EXPECT_EQ(defaults->stringForKey("LastKnownUserID"), "u2");
}

TEST_F(AnalyticsTest, PrepareForShutdownAsksForAFullFlushAfterTheEventsStartedBefore) {
  analytics->logEvent("finished_load");
  platform::concurrency::runBlocking(platform::concurrency::MainLoop::main().executor(),
                                     analytics->prepareForShutdown());
  // There is no settle before these checks, so the event is on record only if prepareForShutdown
  // itself waited for it.
  EXPECT_EQ(analytics->recordingClient().flushCount(), 1);
  EXPECT_EQ(analytics->events().size(), 1u) << "tracked before the flush";
}

TEST_F(AnalyticsTest, TheSharedObjectsStartsReachIt) {
  Analytics::setShared(analytics);
  Analytics::startIdentify("u9");
  Analytics::startLogErrorEvent("application_load_error", std::make_exception_ptr(TestError()));
  // The static calls return nothing to wait for. Their operations belong to the object given to
  // setShared, so settling that object covers them.
  settle(*analytics);
  EXPECT_EQ(analytics->identifiedUsers(), (std::vector<std::string>{"u9"}));
  ASSERT_EQ(analytics->events().size(), 1u);
  EXPECT_EQ(analytics->events()[0].properties.at("reason"), "The camera went away.");
}

// ---- Camera events ----

TEST_F(AnalyticsTest, CameraEventsCarryTheirRecordsProperties) {
  // Parsed from lower case but expected in upper case below, so the identifier is written out anew
  // and not passed through as given.
  const auto session = *platform::foundation::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  analytics->logCameraEvent(Analytics::CameraEvent::connected({"us.zoom.xos", session}));
  analytics->logCameraEvent(Analytics::CameraEvent::disconnected({"us.zoom.xos", session, 12.25}));
  settle(*analytics);
  auto events = analytics->events();
  ASSERT_EQ(events.size(), 2u);
  // The two operations may end in either order. Sorting by name puts "connected" before
  // "disconnected".
  std::sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.name < b.name; });

  EXPECT_EQ(events[0].name, "camera.app.connected");
  EXPECT_EQ(events[0].properties.at("bundle_id"), "us.zoom.xos");
  EXPECT_EQ(events[0].properties.at("session_id"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_FALSE(events[0].properties.contains("duration"));
  EXPECT_EQ(events[0].properties.at("app"), "velto.macos.corvel");

  EXPECT_EQ(events[1].name, "camera.app.disconnected");
  EXPECT_EQ(events[1].properties.at("session_id"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // The duration has to be a JSON number, not text. 12.25 has an exact binary form, so plain
  // equality is enough.
  ASSERT_TRUE(events[1].properties.at("duration").is_double());
  EXPECT_EQ(events[1].properties.at("duration").as_double(), 12.25);
}

TEST(CameraAnalytics, TheStateTransitionTable) {
  struct Row {
    Case next;
    Case previous;
    const char* event;  // null: nothing
  };
  // Rows give the next state first, then the previous one. The success event belongs to leaving
  // awaitingUserApproval, so installed after installing gives nothing. Uninstalling gives its
  // event after installed or error, but not after unknown, notInstalled or itself. An error is
  // reported even when the state before was an error too.
  const Row rows[] = {
      {Case::installed, Case::notInstalled, nullptr},
      {Case::requiresReboot, Case::awaitingUserApproval, "virtual_camera_installation_successful"},
      {Case::installing, Case::awaitingUserApproval, "virtual_camera_installation_successful"},
      {Case::needsUpdate, Case::awaitingUserApproval, "virtual_camera_installation_successful"},
      {Case::installed, Case::installing, nullptr},
      {Case::uninstalling, Case::installed, "virtual_camera_deinstallation_succeeded"},
      {Case::uninstalling, Case::error, "virtual_camera_deinstallation_succeeded"},
      {Case::uninstalling, Case::unknown, nullptr},
      {Case::uninstalling, Case::notInstalled, nullptr},
      {Case::uninstalling, Case::uninstalling, nullptr},
      {Case::awaitingUserApproval, Case::notInstalled, "virtual_camera_installation_awaiting_approval"},
      {Case::awaitingUserApproval, Case::uninstalling, "virtual_camera_installation_awaiting_approval"},
      {Case::awaitingUserApproval, Case::unknown, nullptr},
      {Case::unknown, Case::installed, nullptr},
      {Case::notInstalled, Case::uninstalling, nullptr},
      {Case::disabled, Case::installed, nullptr},
      {Case::error, Case::error, "virtual_camera_installation_failed"},
      {Case::error, Case::installed, "virtual_camera_installation_failed"},
  };
  for (const auto& row : rows) {
    const auto event = Analytics::eventForStateChange(row.next, row.previous);
    if (!row.event) {
      EXPECT_FALSE(event) << static_cast<int>(row.next) << " from " << static_cast<int>(row.previous);
    } else {
      // Ends the test here when there is no event, before the lines below read from it.
      ASSERT_TRUE(event) << row.event;
      EXPECT_EQ(event->name, row.event);
      // Only the next state decides this: uninstalling after an error is an ordinary event.
      EXPECT_EQ(event->isErrorEvent, row.next == Case::error);
    }
  }
}

TEST_F(AnalyticsTest, AnErrorStateSendsTheErrorEventWithItsReason) {
  // Both states are errors, so this also shows that staying in the error state is not passed over
  // as no change.
  analytics->logEvent(State::error(std::make_exception_ptr(TestError())),
                      State::error(std::make_exception_ptr(TestError())));
  // This change gives no event, so onlyEvent finding exactly one checks both calls.
  analytics->logEvent(State::installed(), State::notInstalled());
  const auto event = onlyEvent();
  EXPECT_EQ(event.name, "virtual_camera_installation_failed");
  EXPECT_EQ(event.properties.at("reason"), "The camera went away.");
}

}  // namespace
