// The real extension executable with the camera tools as its producer and readers, over the
// run folder's sockets. Waits are for real events, with generous bounds; rates and timings are
// the manual-clock tests' job.

#include "CameraExtension/VirtualCameraExtension.h"
#include "packages/CameraExtension/CameraExtension/DeviceSource.h"
#include "packages/CameraExtension/CameraExtensionCommon/Property.h"
#include "packages/CameraExtension/CameraExtensionHost/Connector.h"
#include "platform/coremediaio/FramePattern.h"
#include "platform/coremediaio/ObjectSystem.h"
#include "platform/coremediaio/PixelBuffer.h"
#include "platform/foundation/Bundle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace cmio = platform::coremediaio;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

// A child process whose standard output and error go to files.
class Child {
 public:
  Child(std::string name, std::vector<std::string> arguments) : name_(std::move(name)) {
    const fs::path folder = velto::testing::homeDir();
    outPath_ = folder / (name_ + ".out");
    errPath_ = folder / (name_ + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << arguments[0] << ": " << std::strerror(spawned);
    }
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  std::string output() const { return read(outPath_); }
  std::string errors() const { return read(errPath_); }
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    std::istringstream in(output());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  void signal(int number) const { ::kill(pid_, number); }

  // The exit status (or 128 + signal), or none when it has not ended within the patience.
  std::optional<int> waitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::string describe() const { return name_ + " out:\n" + output() + "\n" + name_ + " err:\n" + errors(); }

 private:
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string name_;
  fs::path outPath_;
  fs::path errPath_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Polls `condition` until it holds or the patience runs out.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// The plane hashes of each frame a reader reported, in order.
std::vector<std::string> frameHashes(const Child& reader) {
  std::vector<std::string> hashes;
  for (const auto& line : reader.lines()) {
    if (!line.starts_with("frame ")) continue;
    const auto at = line.find(" planes=");
    if (at != std::string::npos) hashes.push_back(line.substr(at + 8));
  }
  return hashes;
}

std::set<std::string> sentHashes(const Child& producer) {
  std::set<std::string> hashes;
  for (const auto& line : producer.lines()) {
    if (!line.starts_with("sent ")) continue;
    const auto at = line.find(" planes=");
    if (at != std::string::npos) hashes.insert(line.substr(at + 8));
  }
  return hashes;
}

// The camera as this test sees it, through the run folder's sockets.
struct Camera {
  cmio::ObjectSystem system;
  cmio::ObjectID device = cmio::kObjectUnknown;
  cmio::ObjectID source = cmio::kObjectUnknown;

  bool find() {
    for (auto id :
         system.objectIDs(cmio::kSystemObject, cmio::Selector::ownedObjects).value_or(std::vector<cmio::ObjectID>{})) {
      if (system.stringProperty(id, cmio::Selector::deviceUID) != VirtualCameraExtension::deviceUUID().string())
        continue;
      for (auto stream : system.objectIDs(id, cmio::Selector::streams).value_or(std::vector<cmio::ObjectID>{})) {
        if (system.stringProperty(stream, cmio::Selector::name) == "velto.camera.extension.video.source") {
          device = id;
          source = stream;
          return true;
        }
      }
    }
    return false;
  }

  std::set<std::string> readers() {
    const auto selector =
        CameraExtensionCommon::Property(CameraExtensionCommon::Property::streamingClients).selectorName();
    std::set<std::string> pids;
    const auto value = system.stringProperty(source, selector);
    if (!value) return {"<unreadable>"};
    std::stringstream in(*value);
    for (std::string pid; std::getline(in, pid, ',');) pids.insert(pid);
    return pids;
  }
};

// The placeholder frame the extension shows, as a reader reports it.
std::string placeholderHashes() {
  const VirtualCameraExtension::CorvelConfiguration configuration;
  const platform::foundation::Bundle bundle(fs::path(CAMERA_EXTENSION_PATH).parent_path());
  auto buffer =
      CameraExtension::DeviceSource::initializeLandingPageBuffer(configuration, cmio::PixelFormat::yuv420v, bundle);
  return cmio::planeHashes(*buffer);
}

TEST(ExtensionProcess, RelaysTheProducerToTwoReadersAndFollowsThem) {
  const std::string placeholder = placeholderHashes();
  Child extension("extension", {CAMERA_EXTENSION_PATH});
  Camera camera;
  ASSERT_TRUE(eventually([&] { return camera.find(); })) << extension.describe();

  Child first("first-reader", {CAMERA_READER_PATH, "--wait", "30"});
  Child second("second-reader", {CAMERA_READER_PATH, "--wait", "30"});
  for (Child* reader : {&first, &second}) {
    ASSERT_TRUE(eventually([&] {
      const auto hashes = frameHashes(*reader);
      return std::find(hashes.begin(), hashes.end(), placeholder) != hashes.end();
    })) << reader->describe();
  }
  ASSERT_TRUE(eventually([&] {
    return camera.readers() == std::set<std::string>{std::to_string(first.pid()), std::to_string(second.pid())};
  })) << "scpi: "
      << ::testing::PrintToString(camera.readers());

  {
    Child producer("producer", {CAMERA_PRODUCER_PATH, "--rate", "30", "--frames", "150", "--wait", "30"});
    // Both readers see the producer's own pictures, byte for byte.
    for (Child* reader : {&first, &second}) {
      ASSERT_TRUE(eventually([&] {
        const auto sent = sentHashes(producer);
        int relayed = 0;
        for (const auto& hash : frameHashes(*reader)) relayed += sent.count(hash) ? 1 : 0;
        return relayed >= 10;
      })) << reader->describe()
          << "\n"
          << producer.describe();
    }
    ASSERT_EQ(producer.waitForExit(), 0) << producer.describe();
  }

  // With the producer gone the placeholder comes back.
  for (Child* reader : {&first, &second}) {
    const std::size_t seen = frameHashes(*reader).size();
    ASSERT_TRUE(eventually([&] {
      const auto hashes = frameHashes(*reader);
      return std::find(hashes.begin() + static_cast<std::ptrdiff_t>(std::min(seen, hashes.size())), hashes.end(),
                       placeholder) != hashes.end();
    })) << reader->describe();
  }

  // A reader killed outright leaves the list of readers.
  second.signal(SIGKILL);
  ASSERT_EQ(second.waitForExit(), 128 + SIGKILL);
  EXPECT_TRUE(eventually([&] { return camera.readers() == std::set<std::string>{std::to_string(first.pid())}; }))
      << "scpi: " << ::testing::PrintToString(camera.readers());

  first.signal(SIGTERM);
  EXPECT_EQ(first.waitForExit(), 0) << first.describe();
  EXPECT_TRUE(eventually([&] { return camera.readers().empty(); }))
      << "scpi: " << ::testing::PrintToString(camera.readers());
  extension.signal(SIGTERM);
  EXPECT_EQ(extension.waitForExit(), 128 + SIGTERM) << extension.describe();
}

// A producer in this process feeds the real extension through the sink-stream client of the
// shipped configuration; a reader process gets those pictures, byte for byte.
TEST(ExtensionProcess, FramesEnqueuedThroughTheConnectorReachAReader) {
  const std::string placeholder = placeholderHashes();
  Child extension("extension", {CAMERA_EXTENSION_PATH});
  Camera camera;
  ASSERT_TRUE(eventually([&] { return camera.find(); })) << extension.describe();
  Child reader("reader", {CAMERA_READER_PATH, "--wait", "30"});
  ASSERT_TRUE(eventually([&] {
    const auto hashes = frameHashes(reader);
    return std::find(hashes.begin(), hashes.end(), placeholder) != hashes.end();
  })) << reader.describe();

  const VirtualCameraExtension::CorvelConfiguration configuration;
  std::optional<CameraExtensionHost::Connector> connector;
  ASSERT_NO_THROW(connector.emplace(CameraExtensionHost::connectorConfiguration(configuration)));
  std::set<std::string> sent;
  std::uint64_t index = 0;
  ASSERT_TRUE(eventually([&] {
    // One frame per poll: the sink keeps the newest of what it was given.
    auto buffer = cmio::PixelBuffer::make(1920, 1080, cmio::PixelFormat::yuv420v);
    cmio::fillFramePattern(*buffer, ++index);
    sent.insert(cmio::planeHashes(*buffer));
    try {
      connector->enqueuePixelBuffer(buffer);
    } catch (const std::exception&) {
      // The queue of one buffer is full until the extension takes it: the next poll tries again.
    }
    int relayed = 0;
    for (const auto& hash : frameHashes(reader)) relayed += sent.count(hash) ? 1 : 0;
    return relayed >= 5;
  })) << reader.describe();

  // The connector gone, its sink stream stops with its connection and the placeholder returns.
  connector.reset();
  cmio::ObjectSystem::shared().close();
  const std::size_t seen = frameHashes(reader).size();
  EXPECT_TRUE(eventually([&] {
    const auto hashes = frameHashes(reader);
    return std::find(hashes.begin() + static_cast<std::ptrdiff_t>(std::min(seen, hashes.size())), hashes.end(),
                     placeholder) != hashes.end();
  })) << reader.describe();
  reader.signal(SIGTERM);
  EXPECT_EQ(reader.waitForExit(), 0) << reader.describe();
  extension.signal(SIGTERM);
  EXPECT_EQ(extension.waitForExit(), 128 + SIGTERM) << extension.describe();
}

// Every client and every frame in flight costs the extension a descriptor: it serves with its
// soft descriptor limit raised to the hard one.
TEST(ExtensionProcess, RaisesItsDescriptorLimitToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  Child extension("extension", {CAMERA_EXTENSION_PATH});  // inherits the lowered limit
  ::setrlimit(RLIMIT_NOFILE, &saved);
  Camera camera;
  ASSERT_TRUE(eventually([&] { return camera.find(); })) << extension.describe();
  std::ifstream limits("/proc/" + std::to_string(extension.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::strlen("Max open files")));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << line;
  EXPECT_EQ(soft, std::to_string(saved.rlim_max)) << line;
  extension.signal(SIGTERM);
  EXPECT_EQ(extension.waitForExit(), 128 + SIGTERM);
}

TEST(ExtensionProcess, MissingPlaceholderImageEndsStartUp) {
  // The executable alone in a folder: its bundle has no placeholder image.
  const fs::path bare = velto::testing::homeDir() / "bare";
  fs::create_directories(bare);
  fs::copy_file(CAMERA_EXTENSION_PATH, bare / "app.velto.corvel.extension");
  Child extension("bare-extension", {(bare / "app.velto.corvel.extension").string()});
  const auto status = extension.waitForExit();
  ASSERT_TRUE(status) << "still running\n" << extension.describe();
  EXPECT_NE(*status, 0);
  EXPECT_NE(extension.errors().find("Failed starting camera extension: Landing page asset was not found."),
            std::string::npos)
      << extension.describe();
}

}  // namespace
