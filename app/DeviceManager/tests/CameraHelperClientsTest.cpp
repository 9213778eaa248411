// The device manager with the application's camera side: the camera helper (app/CameraClients)
// over a scripted camera device on an in-process transport, found through CoreMediaIO; the
// readers are the source stream's client list, which the test sets.

#include "app/DeviceManager/tests/DeviceManagerFixture.h"

#include "packages/CameraExtension/tests/HostFixture.h"
#include "platform/appkit/RunningApplication.h"

namespace devicemanager::testing {
namespace {

using platform::appkit::RunningApplication;

// The arguments of copy() are the version and whether the copy is enabled. The main bundle of
// these tests has version 1, so kInstalled matches the embedded build and kOld is behind it.
const std::vector<se::OSSystemExtensionProperties> kInstalled = {copy("1", true)};
const std::vector<se::OSSystemExtensionProperties> kOld = {copy("0", true)};

// Replaces the two camera hooks of the base fixture, so the manager's device lookup and helper go
// through objectSystem_ to camera_ and the scripted_ fake stays out of use.
class CameraHelperClientsTest : public DeviceManagerTest {
 protected:
  void SetUp() override {
    namespace cmio = platform::coremediaio;
    cmio::ObjectSystem::Options options;
    options.transport = transport_;
    options.clientName = "host";
    objectSystem_ = std::make_unique<cmio::ObjectSystem>(options);
    RunningApplication::registerForTesting(101, application(101, "us.zoom.xos", "zoom.us"));
    RunningApplication::registerForTesting(102, application(102, "com.apple.FaceTime", "FaceTime"));
    RunningApplication::registerForTesting(103, application(103, "app.velto.corvel.helper", "Velto Helper"));
    // The base SetUp calls cameraHelpers() and cameraDevices(), which take the raw pointer of
    // objectSystem_, so the object system has to exist by now.
    DeviceManagerTest::SetUp();
  }
  void TearDown() override {
    // The base class stops the devices and drops the manager first, while objectSystem_ is still
    // alive for the raw pointers handed out in SetUp.
    DeviceManagerTest::TearDown();
    objectSystem_.reset();
    RunningApplication::clearRegisteredForTesting();
  }

  std::shared_ptr<CameraClientWatcherFactory> cameraHelpers() override {
    return std::make_shared<CameraHelperWatcherFactory>(clock, objectSystem_.get());
  }
  std::shared_ptr<CameraDevices> cameraDevices() override {
    return std::make_shared<CoreMediaIOCameraDevices>(objectSystem_.get());
  }

  static std::shared_ptr<const RunningApplication> application(pid_t pid, std::string bundleID, std::string name) {
    // std::move is just a cast here: the path is built from name before make_shared passes the
    // arguments on to the constructor, so name is still intact.
    return std::make_shared<const RunningApplication>(pid, std::move(bundleID), std::move(name),
                                                      "/Applications/" + name + ".app");
  }

  // Sets the source stream's readers ("101,102").
  void readers(const std::string& pids) {
    namespace cmio = platform::coremediaio;
    // The text replaces the whole list, so a pid missing from the new one has left: "102,103"
    // after "101,102,103" takes 101 away.
    camera_.source().stream()->notifyPropertiesChanged(
        {{cmio::customPropertyName("scpi"), cmio::ExtensionPropertyState(pids)}});
  }
  // Pumps the main loop until the page got `count` messages (the helper's listener delivers from
  // the transport's thread), then settles.
  bool messagesReach(std::size_t count) {
    // The loop ends at count or more messages, but the result is true just for an exact match
    // after settling, so a surplus report fails the test too. It gives up after 30 seconds.
    auto& main = platform::concurrency::MainLoop::main();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (services_->messages().size() < count) {
      main.runUntilIdle();
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    settle();
    return services_->messages().size() == count;
  }
  std::vector<std::string> shownClients() {
    std::vector<std::string> names;
    // The local keeps the state alive for the whole loop, even if streamClients() returns a
    // reference into it.
    const auto state = shown();
    for (const auto& c : state.streamClients()) names.push_back(c.details.appName);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before camera_, which is built from it: members are initialised in the order of
  // declaration.
  std::shared_ptr<platform::coremediaio::InProcessTransport> transport_ =
      std::make_shared<platform::coremediaio::InProcessTransport>();
  host_test::ScriptedCamera camera_{transport_, "camera"};
  std::unique_ptr<platform::coremediaio::ObjectSystem> objectSystem_;
};

TEST_F(CameraHelperClientsTest, ReadersReachThePageTheShownStateAndTheRecordAndLeaveAtStop) {
  readState({kInstalled});
  ASSERT_TRUE(
      runOn([](std::shared_ptr<DeviceManager> m) -> Task<bool> { co_return m->cameraHelper() != nullptr; }(manager_)));

  // Two readers and one of the application's own processes, which is listed but never reported.
  readers("101,102,103");
  ASSERT_TRUE(messagesReach(2)) << ::testing::PrintToString(messageLog());
  auto log = messageLog();
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{
                     R"(camera_app_connected {"appID":"com.apple.FaceTime","appName":"FaceTime"} flagged)",
                     R"(camera_app_connected {"appID":"us.zoom.xos","appName":"zoom.us"} flagged)",
                 }));
  EXPECT_EQ(shownClients(), (std::vector<std::string>{"FaceTime", "Velto Helper", "zoom.us"}));
  runOn(manager_->updateCorvelWithVirtualCamera());
  ASSERT_FALSE(services_->cameras().empty());
  // The record has display titles, so zoom.us appears as Zoom, while the shown state above keeps
  // the raw application name.
  EXPECT_EQ(services_->cameras().back().clients, (std::vector<std::string>{"FaceTime", "Velto Helper", "Zoom"}));
  auto events = services_->events();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"connected com.apple.FaceTime", "connected us.zoom.xos"}));

  // One reader leaves (not the last), then the devices stop: the other one leaves as the last.
  services_->clear();
  // 90500 ms on the test clock become the 90.5 seconds expected as the duration below.
  clock.advance(std::chrono::milliseconds(90500));
  readers("102,103");
  ASSERT_TRUE(messagesReach(1));
  EXPECT_EQ(messageLog(),
            (std::vector<std::string>{R"(camera_app_disconnected {"appID":"us.zoom.xos","appName":"zoom.us"})"}));
  EXPECT_EQ(services_->durations(), (std::vector<double>{90.5}));

  services_->clear();
  // Pid 103 is still listed at this point, yet 102 is expected to leave flagged as the last: an
  // own process does not count.
  runOn(manager_->stopDevices());
  EXPECT_EQ(messageLog(), (std::vector<std::string>{
                              R"(camera_app_disconnected {"appID":"com.apple.FaceTime","appName":"FaceTime"} flagged)",
                          }));
  EXPECT_EQ(lines("[INFO] [DeviceManager] Stopping camera helper"), 1);
  EXPECT_EQ(shown().stateCase(), UIState::Case::unknown);
}

TEST_F(CameraHelperClientsTest, AnUpdateThenInstalledGivesEachReaderOneDisconnectAndOneConnect) {
  // The readers are set before a helper exists, so the first two connects come from the list the
  // helper finds at its start.
  readers("101,102");
  readState({kInstalled});
  ASSERT_TRUE(messagesReach(2));
  services_->clear();

  answer_ = [](se::testing::FakeSystem& system, const se::OSSystemExtensionRequestRef& r) { system.finish(r, 0); };
  // The first two property requests get version 0, the third and later ones version 1, so the
  // manager sees an old build, activates its own and then finds it installed.
  readState({kOld, kOld, kInstalled});
  ASSERT_TRUE(messagesReach(4)) << ::testing::PrintToString(messageLog());
  EXPECT_EQ(state().description(), "Installed");
  const auto log = messageLog();
  // The old helper's readers leave before the new helper reports them.
  std::vector<std::string> left(log.begin(), log.begin() + 2), came(log.begin() + 2, log.end());
  // Each half is sorted on its own: the order inside a half is free, but a connect ahead of the
  // last disconnect would land in the wrong half and fail the comparison.
  std::sort(left.begin(), left.end());
  std::sort(came.begin(), came.end());
  EXPECT_EQ(left, (std::vector<std::string>{
                      R"(camera_app_disconnected {"appID":"com.apple.FaceTime","appName":"FaceTime"} flagged)",
                      R"(camera_app_disconnected {"appID":"us.zoom.xos","appName":"zoom.us"} flagged)",
                  }));
  EXPECT_EQ(came, (std::vector<std::string>{
                      R"(camera_app_connected {"appID":"com.apple.FaceTime","appName":"FaceTime"} flagged)",
                      R"(camera_app_connected {"appID":"us.zoom.xos","appName":"zoom.us"} flagged)",
                  }));
  EXPECT_EQ(shownClients(), (std::vector<std::string>{"FaceTime", "zoom.us"}));
}

}  // namespace
}  // namespace devicemanager::testing
