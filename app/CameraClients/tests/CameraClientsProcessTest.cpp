// The camera helper against the real camera extension and real reader processes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "app/CameraClients/CameraHelper.h"
#include "app/Logger/tests/LoggerFixture.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/coremediaio/ObjectSystem.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the children
// run with the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace cmio = platform::coremediaio;
using namespace std::chrono_literals;
using CameraExtensionHost::CMIODeviceID;

// A child process with its output in the test's folder; killed at the end of the test.
class Child {
 public:
  // Takes the arguments by value because argv needs mutable pointers into strings that stay alive
  // until posix_spawn returns.
  Child(const std::string& name, std::vector<std::string> arguments) {
    const auto out = velto::testing::homeDir() / (name + ".out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, so the message is made from
    // its result.
    if (spawned != 0) ADD_FAILURE() << "cannot start " << arguments[0] << ": " << std::strerror(spawned);
  }
  ~Child() { stop(); }
  void stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop(). It also
    // keeps 0 and -1 away from kill(), which would signal a whole group or every process it may
    // reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class CameraClientsProcessTest : public LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
  }
  // The logger is detached last, so that lines written while the object system closes and settles
  // still find it.
  void TearDown() override {
    cmio::ObjectSystem::shared().close();
    settle();
    setLoggerForTesting(nullptr);
  }

  // Runs the main loop until `condition` holds or 30 s have passed.
  static bool pumpUntil(const std::function<bool()>& condition) {
    // The helper calls its delegate on the main thread, which is the test's own, so nothing
    // arrives unless the loop is run here.
    auto& loop = platform::concurrency::MainLoop::main();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      loop.runUntilIdle();
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last look, since the condition may have come true during the final sleep.
    return condition();
  }

  // The camera device of the extension, once it is published.
  static std::optional<CMIODeviceID> findCamera() {
    // Recognises the camera by the source stream that the CameraHelper constructor also requires.
    // A failed query counts as an empty list, so the caller simply polls again while the extension
    // is starting.
    auto& system = cmio::ObjectSystem::shared();
    for (auto id :
         system.objectIDs(cmio::kSystemObject, cmio::Selector::ownedObjects).value_or(std::vector<cmio::ObjectID>{})) {
      CMIODeviceID device(id);
      if (device.streamID(CameraHelper::kSourceStreamName)) return device;
    }
    return std::nullopt;
  }
};

// Needs no lock: the delegate is called on the main thread, the same one that reads these lists
// between turns of the loop.
class Recorder final : public CameraHelperDelegate {
 public:
  void streamingClientConnected(CameraHelper&, const StreamingClient& client, bool) override {
    connected.push_back(client.details.appName);
  }
  void streamingClientDisconnected(CameraHelper&, const StreamingClient& client, bool) override {
    disconnected.push_back(client.details.appName);
  }
  std::vector<std::string> connected;
  std::vector<std::string> disconnected;
};

TEST_F(CameraClientsProcessTest, RealReadersAppearUnderTheirProcessNamesAndTheExtensionsLinesReachTheLog) {
  Child extension("extension", {CAMERA_EXTENSION_PATH});
  std::optional<CMIODeviceID> device;
  ASSERT_TRUE(pumpUntil([&] { return (device = findCamera()).has_value(); }));
  auto helper = std::make_shared<CameraHelper>(*device);
  auto recorder = std::make_shared<Recorder>();
  helper->start(recorder);

  // Both readers start after the helper, so they come in as later updates and not as readers
  // present at the start.
  Child first("first-reader", {CAMERA_READER_PATH, "--wait", "30"});
  Child second("second-reader", {CAMERA_READER_PATH, "--wait", "30"});
  ASSERT_TRUE(pumpUntil([&] { return recorder->connected.size() == 2; }));
  EXPECT_EQ(recorder->connected, (std::vector<std::string>{"velto-camera-reader", "velto-camera-reader"}));
  // Two clients, but one title: the set merges equal names.
  EXPECT_EQ(CameraHelper::applicationTitles(helper->streamingClients()),
            (std::set<std::string>{"velto-camera-reader"}));

  // The extension says so in its own log, which reaches ours.
  const auto extensionLines = [&] {
    std::vector<std::string> lines;
    for (const auto& message : fileMessages())
      if (message.find("CameraExtension") != std::string::npos &&
          message.find("Updated state: connected consumers:") != std::string::npos)
        lines.push_back(message);
    return lines;
  };
  ASSERT_TRUE(pumpUntil([&] { return !extensionLines().empty(); }));
  EXPECT_EQ(extensionLines()[0].find("veltoCameraExt-->"), std::string::npos) << extensionLines()[0];

  first.stop();
  ASSERT_TRUE(pumpUntil([&] { return recorder->disconnected.size() == 1; }));
  EXPECT_EQ(helper->streamingClients().size(), 1u);
  // Part of stop() runs on the main thread, which is this one, so the wait is given the main
  // loop's executor.
  platform::concurrency::runBlocking(platform::concurrency::MainLoop::main().executor(), helper->stop());
  // The second reader is still running. Its disconnection comes from stop() itself, which makes 1
  // + 1 = 2.
  EXPECT_EQ(recorder->disconnected.size(), 2u);
  EXPECT_TRUE(helper->streamingClients().empty());
}

}  // namespace
