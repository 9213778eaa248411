/*
 * Checks CameraHelper against a scripted camera inside the test process. A test pushes a property
 * value on the camera's source stream; it passes through the object system and the helper's
 * listeners, and the test runs the main loop until the client list, the recorded delegate calls or
 * the log file show the result. The fixture owns the transport, camera, object system and helper,
 * and registers made-up applications for a few process identifiers, which it clears again
 * afterwards. The log tests build on the same fixture and follow each line with a marker, so that
 * they can also prove that a line was dropped. The title table needs none of this and runs without
 * a fixture.
 */
#include "app/CameraClients/CameraHelper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include <boost/json/parse.hpp>

#include "app/Logger/tests/LoggerFixture.h"
#include "packages/CameraExtension/CameraExtensionHost/Connector.h"
#include "packages/CameraExtension/tests/HostFixture.h"
#include "platform/concurrency/MainLoop.h"

namespace {

using namespace host_test;
using namespace std::chrono_literals;
using CameraExtensionHost::CMIODeviceID;
using platform::appkit::RunningApplication;

// One delegate call reduced to plain values, so that it can be checked after the client has left
// the list.
struct Event {
  bool connected;
  pid_t pid;
  bool flag;  // isFirst or isLast
  std::string appID;
  std::string appName;
  bool onMainThread;
};

// Notes the thread at the moment of each call, because a test that looks at the events later could
// no longer tell where they came from.
class RecordingCameraDelegate final : public CameraHelperDelegate {
 public:
  void streamingClientConnected(CameraHelper&, const StreamingClient& client, bool isFirst) override {
    events.push_back({true, client.pid, isFirst, client.details.appID, client.details.appName,
                      platform::concurrency::MainLoop::main().isCurrentThread()});
  }
  void streamingClientDisconnected(CameraHelper&, const StreamingClient& client, bool isLast) override {
    events.push_back({false, client.pid, isLast, client.details.appID, client.details.appName,
                      platform::concurrency::MainLoop::main().isCurrentThread()});
  }
  // Touched on the main thread only (the test's).
  std::vector<Event> events;
};

std::shared_ptr<const RunningApplication> application(pid_t pid, std::string bundleID, std::string name) {
  // The path can still use name: std::move is only a cast, and make_shared takes references, so
  // the path string is complete before the constructor can empty name.
  return std::make_shared<const RunningApplication>(pid, std::move(bundleID), std::move(name),
                                                    "/Applications/" + name + ".app");
}

// A scripted camera on an in-process transport, its device found by this process's object
// system, and the main loop on the test's thread.
class CameraHelperTest : public LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    cmio::ObjectSystem::Options options;
    options.transport = inner;
    options.clientName = "host";
    system = std::make_unique<cmio::ObjectSystem>(options);
    // The camera is a member and so exists before SetUp runs. The lookup by its UUID relies on
    // that, as the result is dereferenced without a check.
    device = *CMIODeviceID::deviceID(kDeviceUUID, *system);
    // Foreign applications by default; each test registers its own.
    for (pid_t pid : {101, 102, 103})
      RunningApplication::registerForTesting(pid, application(pid, "us.zoom.xos", "zoom"));
  }
  void TearDown() override {
    // The helper goes before the object system, since its device identifier was made from that
    // system.
    helper.reset();
    system.reset();
    RunningApplication::clearRegisteredForTesting();
    settle();
    setLoggerForTesting(nullptr);
  }

  // Drives both listeners: "scpi" carries process identifiers separated by commas, "logg" carries
  // log lines separated by ">//<".
  void push(const std::string& code, const std::string& text) {
    camera.source().stream()->notifyPropertiesChanged(
        {{cmio::customPropertyName(code), cmio::ExtensionPropertyState(text)}});
  }
  // Runs the main loop until `condition` holds; the listener delivers from another thread.
  static bool pumpUntil(const std::function<bool()>& condition) {
    auto& loop = platform::concurrency::MainLoop::main();
    // 5000 turns with a sleep of 2 ms each give the condition at least ten seconds before the wait
    // fails.
    for (int i = 0; i < 5000; ++i) {
      loop.runUntilIdle();
      if (condition()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return condition();
  }
  std::vector<pid_t> listed() const {
    std::vector<pid_t> pids;
    for (const auto& client : helper->streamingClients()) pids.push_back(client.pid);
    // Sorted, so that comparisons do not depend on the order in which the helper lists its
    // clients.
    std::sort(pids.begin(), pids.end());
    return pids;
  }
  // Pushes the readers and waits until the helper lists them.
  void readers(const std::string& text, std::vector<pid_t> expected) {
    push("scpi", text);
    std::sort(expected.begin(), expected.end());
    // The list is compared only between turns of the loop, so the delegate calls of the same
    // update have been made by the time this returns. A failed assertion leaves only this
    // function, not the calling test.
    ASSERT_TRUE(pumpUntil([&] { return listed() == expected; })) << text;
  }
  void start() {
    // The helper runs on the fixture's clock, which the tests move by hand with clock.advance.
    helper = std::make_shared<CameraHelper>(device, clock);
    helper->start(delegate);
  }
  void stop() {
    platform::concurrency::runBlocking(platform::concurrency::MainLoop::main().executor(), helper->stop());
  }

  // The order of these members matters: the camera's initializer uses the transport, so the
  // transport must be declared first. Destruction runs the other way and releases the helper
  // before the system and the camera.
  std::shared_ptr<cmio::InProcessTransport> inner = std::make_shared<cmio::InProcessTransport>();
  ScriptedCamera camera{inner, "camera"};
  std::unique_ptr<cmio::ObjectSystem> system;
  CMIODeviceID device;
  std::shared_ptr<RecordingCameraDelegate> delegate = std::make_shared<RecordingCameraDelegate>();
  std::shared_ptr<CameraHelper> helper;
};

TEST_F(CameraHelperTest, ADeviceWithoutASourceStreamMakesNoHelper) {
  ScriptedCamera bare(inner, "bare",
                      {ScriptedCamera::DeviceSpec{platform::foundation::Uuid::random(), std::nullopt, false, true}});
  for (auto id : devicesOf(*system)) {
    CMIODeviceID candidate(id, *system);
    // The fixture's own device is on the same transport and does have a source stream, so it is
    // passed over.
    if (candidate == device) continue;
    try {
      CameraHelper helper(candidate, clock);
      ADD_FAILURE() << "made a helper without a source stream";
    } catch (const CameraExtensionHost::Connector::Error& error) {
      EXPECT_EQ(error.errorDomain(), "CameraExtension.Connector");
      EXPECT_EQ(error.errorCode(), 2);
    }
  }
}

TEST_F(CameraHelperTest, ReadersPresentAtTheStartConnectAndStoppingDisconnectsThem) {
  // Set before start(), so this is a value already present and not a change. 102 stands in it
  // twice, yet only three connections are expected.
  camera.source().setValues("scpi", {std::string("101,102,103,102")});
  start();
  ASSERT_TRUE(pumpUntil([&] { return delegate->events.size() == 3; }));
  EXPECT_EQ(listed(), (std::vector<pid_t>{101, 102, 103})) << "a pid listed twice counts once";
  for (const auto& event : delegate->events) {
    EXPECT_TRUE(event.connected);
    // Each client is judged against the list before the update, which was empty, so all three
    // count as first.
    EXPECT_TRUE(event.flag) << "all first";
    EXPECT_TRUE(event.onMainThread);
    EXPECT_EQ(event.appID, "us.zoom.xos");
    EXPECT_EQ(event.appName, "zoom");
  }
  EXPECT_EQ(helper->delegate(), delegate);

  delegate->events.clear();
  int published = 0;
  // dropFirst skips the current list, which a new subscriber receives at once, so the counter sees
  // only changes made by stop().
  auto token = helper->streamingClientsPublisher().dropFirst().subscribe([&](const auto&) { ++published; });
  stop();
  ASSERT_EQ(delegate->events.size(), 3u);
  for (const auto& event : delegate->events) {
    EXPECT_FALSE(event.connected);
    EXPECT_TRUE(event.flag) << "each flagged last";
    EXPECT_TRUE(event.onMainThread) << "stop's delegate work runs on the main thread";
  }
  EXPECT_TRUE(helper->streamingClients().empty());
  EXPECT_EQ(published, 1) << "emptied in one change";
  EXPECT_FALSE(helper->delegate());

  // No update reaches a stopped helper.
  push("scpi", "101");
  platform::concurrency::MainLoop::main().runUntilIdle();
  EXPECT_TRUE(helper->streamingClients().empty());
}

// Both flags are judged once per update and not client by client: isFirst looks at the list before
// it, isLast at the list after it. Several clients that come or go together therefore share one
// value.
TEST_F(CameraHelperTest, FirstAndLastCountEveryListedClient) {
  start();
  readers("101,102", {101, 102});
  ASSERT_EQ(delegate->events.size(), 2u);
  EXPECT_TRUE(delegate->events[0].flag && delegate->events[1].flag) << "two readers in one update are both first";

  // 101 stays and brings no event. Only 102 leaves, and the list after the update still holds 101.
  readers("101", {101});
  ASSERT_EQ(delegate->events.size(), 3u);
  EXPECT_FALSE(delegate->events[2].connected);
  EXPECT_FALSE(delegate->events[2].flag) << "one of two leaving is not last";

  // Only 103 is new, so this update adds a single event, the fourth.
  readers("101,103", {101, 103});
  ASSERT_EQ(delegate->events.size(), 4u);
  EXPECT_FALSE(delegate->events[3].flag) << "a reader was listed before";

  readers("", {});
  ASSERT_EQ(delegate->events.size(), 6u);
  EXPECT_TRUE(delegate->events[4].flag && delegate->events[5].flag) << "both leaving are both last";
}

TEST_F(CameraHelperTest, TheApplicationsOwnProcessesAreListedButNeverReported) {
  // The identifier only has to contain "app.velto.corvel", so the ending ".helper" still makes
  // this an own process.
  RunningApplication::registerForTesting(201, application(201, "app.velto.corvel.helper", "Velto Helper"));
  start();
  readers("201", {201});
  EXPECT_TRUE(delegate->events.empty());
  readers("201,101", {101, 201});
  ASSERT_EQ(delegate->events.size(), 1u);
  // 201 was listed already and is an own process, so the one event belongs to 101. It is not
  // first, because own processes count in the list.
  EXPECT_EQ(delegate->events[0].pid, 101);
  EXPECT_FALSE(delegate->events[0].flag) << "the own process was listed before";
  readers("101", {101});
  EXPECT_EQ(delegate->events.size(), 1u) << "the own process leaves unreported";
}

TEST_F(CameraHelperTest, AProcessWithoutAnApplicationIsNamedByItsProcessName) {
  // The test's own process surely exists and no application is registered for it, so the helper
  // must fall back on the process name, here that of the test program.
  const pid_t self = ::getpid();
  start();
  readers(std::to_string(self), {self});
  ASSERT_EQ(delegate->events.size(), 1u);
  EXPECT_EQ(delegate->events[0].appID, "");
  EXPECT_EQ(delegate->events[0].appName, "app_camera_clients_tests");
  const auto client = helper->streamingClients().at(0);
  EXPECT_FALSE(client.application);
  // Exact equality holds because the clock stands still unless a test advances it.
  EXPECT_EQ(client.connectionDate, clock.wallNow());
  // Compared as parsed values, so the order of the members in the text does not matter.
  EXPECT_EQ(boost::json::parse(client.details.json()),
            boost::json::parse(R"({"appID":"","appName":"app_camera_clients_tests"})"));
}

TEST_F(CameraHelperTest, AStartWithARefusedLogListenerKeepsTheClientsListenerAndNoDelegate) {
  // This camera offers only "scpi", so the clients listener can attach while the log listener is
  // refused.
  ScriptedCamera noLog(inner, "nolog",
                       {ScriptedCamera::DeviceSpec{platform::foundation::Uuid::random(), std::nullopt, true, true,
                                                   std::set<std::string>{"scpi"}}});
  for (auto id : devicesOf(*system)) {
    CMIODeviceID candidate(id, *system);
    if (candidate == device) continue;
    auto other = std::make_shared<CameraHelper>(candidate, clock);
    EXPECT_THROW(other->start(delegate), Common::PlatformError);
    EXPECT_FALSE(other->delegate());
    // Sent through the second camera directly, since push() speaks only to the fixture's own.
    noLog.source().stream()->notifyPropertiesChanged(
        {{cmio::customPropertyName("scpi"), cmio::ExtensionPropertyState(std::string("101"))}});
    ASSERT_TRUE(pumpUntil([&] { return other->streamingClients().size() == 1; })) << "the clients listener stays";
    // The update works with the delegate handed to start(), not with the recorded one, which is
    // why an event arrives although delegate() is null.
    EXPECT_EQ(delegate->events.size(), 1u) << "updates still go to the delegate given to the start";
    EXPECT_FALSE(other->delegate()) << "which is not recorded";
  }
}

TEST(CameraHelperTitles, TheRenameTable) {
  // The rows also pin the order of the rules. "QuickTime Player Helper (Plugin)" becomes
  // "QuickTime Player" and not "QuickTime", so a shortened name is not looked up in the table
  // again. The suffix is removed each time it occurs and only in this exact spelling, as "Some
  // helper (plugin)" stays whole, while the table ignores case, as "ZOOM.US" shows.
  const std::pair<const char*, const char*> rows[] = {
      {"QuickTime Player Helper (Plugin)", "QuickTime Player"},
      {"Teams Helper (Plugin) Helper (Plugin)", "Teams"},
      {"ZOOM.US", "Zoom"},
      {"zoom.us", "Zoom"},
      {"CptHost", "CptHost"},
      {"caphost", "Zoom"},
      {"Safari Graphics and Media", "Safari"},
      {"QuickTime Player", "QuickTime"},
      {"avconferenced", "FaceTime"},
      {"bluejeans", "BlueJeans"},
      {"gotomeeting", "GoToMeeting"},
      {"Some helper (plugin)", "Some helper (plugin)"},
      {"Photo Booth", "Photo Booth"},
  };
  for (const auto& [name, title] : rows) EXPECT_EQ(CameraHelper::applicationTitle(name), title) << name;
}

// ---- The extension's lines ----

class CameraLogTest : public CameraHelperTest {
 protected:
  // Pushes one line and waits until the relay has handled it (a marker line after it arrives).
  void relay(const std::string& line) {
    // Counts across all tests of the process. As the numbers only grow, an earlier line cannot
    // contain the new marker: "marker 1" does not hold "marker 12".
    static int marker = 0;
    const std::string after = "marker " + std::to_string(++marker);
    // Line and marker travel in one value and are handled in order. Once the marker is in the
    // file, the line before it has been either written or dropped, so a test may rely on its
    // absence.
    push("logg", line + ">//<" + after);
    ASSERT_TRUE(pumpUntil([&] {
      for (const auto& message : fileMessages())
        if (message.find(after) != std::string::npos) return true;
      return false;
    }));
  }
  std::vector<std::string> relayed(const std::string& text) {
    std::vector<std::string> lines;
    for (const auto& message : fileMessages())
      if (message.find(text) != std::string::npos) lines.push_back(message);
    return lines;
  }
};

TEST_F(CameraLogTest, ThePrefixIsRemovedWhereverItStandsAndTheLocationIsTheExtension) {
  start();
  relay("veltoCameraExt--> 10:00:00 started");
  // The space after each prefix goes with it, which leaves "a b c" with single spaces.
  relay("a veltoCameraExt--> b veltoCameraExt--> c");
  EXPECT_EQ(relayed("started").size(), 1u);
  ASSERT_EQ(relayed("a b c").size(), 1u);
  const auto line = relayed("started")[0];
  EXPECT_NE(line.find("CameraExtension"), std::string::npos) << line;
  EXPECT_EQ(line.find("veltoCameraExt-->"), std::string::npos) << line;
  // Compares the end of the message, so the logger's own heading may be anything but nothing may
  // follow the relayed text.
  EXPECT_EQ(line.substr(line.size() - std::string("10:00:00 started").size()), "10:00:00 started") << line;
}

// The window runs from the last line that passed. The line at 0 s is written with a count of 0,
// those at 0, 30 and 59 s are dropped, and the one at 61 s is written with a count of 3. If
// dropped lines restarted the window, that last one, only 2 s after its predecessor, would be
// dropped too.
TEST_F(CameraLogTest, TheNoBufferLineIsThrottledForSixtySeconds) {
  start();
  const std::string noBuffer = "veltoCameraExt--> 10:00:00 No buffer, giving up retries.";
  relay(noBuffer);
  ASSERT_EQ(relayed("No buffer").size(), 1u);
  EXPECT_NE(relayed("No buffer")[0].find("No buffer, giving up retries. (Throttled: 0)"), std::string::npos);
  relay(noBuffer);
  clock.advance(30s);
  relay(noBuffer);
  clock.advance(29s);
  relay(noBuffer);
  EXPECT_EQ(relayed("No buffer").size(), 1u) << "dropped within 60 s of the second one";
  clock.advance(2s);
  relay(noBuffer);
  const auto lines = relayed("No buffer");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("No buffer, giving up retries. (Throttled: 3)"), std::string::npos) << lines[1];
  relay("veltoCameraExt--> other line");
  EXPECT_EQ(relayed("other line").size(), 1u) << "other lines pass";
}

TEST_F(CameraLogTest, AnUnresolvedClientIsLoggedOncePerProcessOrBundle) {
  // The list of unresolved clients lasts as long as the process: each run of this test makes
  // processes and a bundle of its own that no earlier run met. The processes do not exist, and
  // their applications have no names.
  static int run = 0;
  ++run;
  const std::string bundleID = "com.example.gone." + std::to_string(run);
  const auto gone = [&](pid_t pid) {
    StreamingClient client;
    client.pid = pid;
    client.application = std::make_shared<const RunningApplication>(pid, bundleID, std::nullopt, std::nullopt);
    return client;
  };
  // Steps of two, because each run uses two processes: run 1 takes 90000002 and 90000003, run 2
  // takes 90000004 and 90000005.
  const pid_t first = 90'000'000 + 2 * run;
  // The second client repeats a process and the third is a new process of a known bundle, so only
  // the first may write an error line. All three get the same title.
  EXPECT_EQ(CameraHelper::applicationTitles({gone(first), gone(first), gone(first + 1)}),
            (std::set<std::string>{"An application"}));
  const auto lines = relayed("Failed retrieving streaming client app name: ");
  ASSERT_EQ(lines.size(), 1u) << "the second process is of the same bundle";
  EXPECT_NE(lines[0].find(", Bundle ID: " + bundleID + ", Bundle URL: nil, Process ID: " + std::to_string(first)),
            std::string::npos)
      << lines[0];

  // Two processes of one application share a localized name, so the set holds a single title.
  StreamingClient named;
  named.pid = 103;
  named.application = application(103, "us.zoom.xos", "zoom");
  StreamingClient sameApp = named;
  sameApp.pid = 104;
  sameApp.application = application(104, "us.zoom.xos", "zoom");
  EXPECT_EQ(CameraHelper::applicationTitles({named, sameApp}), (std::set<std::string>{"zoom"}));
}

}  // namespace
