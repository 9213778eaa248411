/*
 * Runs the application's entry point against a small bundle built in the test's home, with
 * callbacks supplying the lifetime context and the delegate. These callbacks and the scripted loop
 * append to `steps`, which shows how far start-up came and in what order. Runs that reach the loop
 * go through runApp(), which also moves the shutdown clock; runs that must stop early go through
 * runExpectingFatal(), which turns the thrown fatal error into text. The last test stands outside
 * the fixture and lets a child process really die.
 */
#include "app/Application/tests/ShellFixture.h"

#include "app/Application/AppDelegate.h"
#include "app/Application/RuntimeLibraryLoader.h"
#include "app/InterprocessMessage/InterprocessMessage.h"
#include "platform/foundation/AppleEventManager.h"

#include "platform/foundation/UserDefaults.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// A bundle in the test's home: Info.json, the fake runtime library where the bundle keeps the
// runtime, and the real main menu.
class VeltoAppTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    bundle = velto::testing::homeDir() / "Applications/Velto.app";
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    std::filesystem::create_directories(bundle / "Contents/Resources");
    std::filesystem::copy_file(std::filesystem::path(VELTO_SOURCE_DIR) / "resources/MainMenu.json",
                               bundle / "Contents/Resources/MainMenu.json");
    writeInfo(R"({"CFBundleShortVersionString": "2.5.0", "CFBundleVersion": "250", "ReleaseConfiguration": "beta"})");
    installRuntime(FAKE_RUNTIME_LIBRARY);

    environment.executableFolder = bundle / "Contents/MacOS";
    // This is the clock makeDelegate() gives to the delegate as well, so a single advance releases
    // both the clean-up's sleep and the entry point's wait.
    environment.clock = &shutdownClock;
    platform::foundation::UserDefaults::standard()->setString("URLOverride", "https://app.velto.app/talk");
    environment.makeLifetimeContext = [this](HostBridge::CEFLaunchParameters parameters) {
      steps.push_back("lifetime context");
      // Kept as a copy, so a test can check the parameters after the run has returned.
      launch = parameters;
      return context;
    };
    environment.makeDelegate = [this] {
      steps.push_back("delegate");
      delegate = makeDelegate();
      return delegate;
    };
    // Called in place of a real message loop. The checks before the main loop is pumped cover what
    // start-up must have in place by then: the context, the delegate, the menu and the delegate's
    // link to its menu item.
    context->duringLoop = [this] {
      steps.push_back("loop");
      EXPECT_EQ(VeltoApp::cefContext, context);
      EXPECT_EQ(app.delegate(), delegate);
      EXPECT_TRUE(app.mainMenu());
      EXPECT_TRUE(delegate->testsMenuItem);
      // The platform's launch completes inside the loop.
      platform::concurrency::MainLoop::main().runUntilIdle();
      EXPECT_TRUE(app.isRunning());
    };
  }

  void writeInfo(const std::string& json) {
    std::ofstream(bundle / "Contents/Info.json") << json;
    // A new Bundle object is made for each write, so a test that rewrites Info.json gets a main
    // bundle made after the change.
    platform::foundation::Bundle::setMain(std::make_shared<platform::foundation::Bundle>(bundle));
  }

  void installRuntime(const std::filesystem::path& library) {
    const auto path = RuntimeLibraryLoader::frameworkPath(bundle / "Contents/MacOS");
    std::filesystem::create_directories(path.parent_path());
    // SetUp has already put a library at this path, and without overwrite_existing a second copy
    // would throw.
    std::filesystem::copy_file(library, path, std::filesystem::copy_options::overwrite_existing);
  }

  // Runs start-up and the loop; once the loop has returned, the delegate's clean-up sleeps half
  // a second on the shutdown clock, which a helper moves on when the sleep and the entry
  // point's wait are both waiting.
  int runApp() {
    // Advancing with only one waiter pending would leave the later one on a clock that nobody
    // moves again, hence the wait for two. The limit of 10 real seconds keeps the helper from
    // spinning forever when the run ends early. The jthread joins when runApp() returns, after the
    // status has been computed.
    std::jthread advancer([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (shutdownClock.pendingCount() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      shutdownClock.advance(std::chrono::milliseconds(500));
    });
    return VeltoApp::run(static_cast<int>(argv.size()), argv.data(), environment);
  }

  // Runs start-up; the fatal error's message when it stops.
  std::string runExpectingFatal() {
    try {
      // No helper moves the shutdown clock here, so this suits only runs that stop before the
      // delegate's clean-up.
      VeltoApp::run(static_cast<int>(argv.size()), argv.data(), environment);
    } catch (const FatalStop& stop) {
      return stop.what();
    }
    return "no fatal error";
  }

  std::filesystem::path bundle;
  VeltoApp::Environment environment;
  std::vector<std::string> steps;
  std::optional<HostBridge::CEFLaunchParameters> launch;
  std::shared_ptr<AppDelegate> delegate;
  // argv points into these strings, so they are members that live as long as it does, and they are
  // declared first because members are initialised in order of declaration.
  std::string arg0 = "Velto", arg1 = "--url=http://127.0.0.1/";
  std::vector<char*> argv = {arg0.data(), arg1.data()};
};

TEST_F(VeltoAppTest, StartsInOrderAndEndsWithTheLoopsStatus) {
  // An arbitrary status that is neither success nor the failure value -1, so the check proves it
  // is passed through.
  context->loopStatus = 3;
  EXPECT_EQ(runApp(), 3);
  EXPECT_EQ(steps, (std::vector<std::string>{"lifetime context", "delegate", "loop"}));

  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->argc, 2);
  // Compares the pointers: the host receives the caller's own argument array, not a copy.
  EXPECT_EQ(launch->argv, argv.data());
  EXPECT_EQ(launch->version, "2.5.0");
  const auto folder = velto::testing::homeDir() / ".local/share/velto";
  EXPECT_EQ(launch->cachePath, (folder / "cef-cache").string());
  EXPECT_EQ(launch->logFile, (folder / "desktop-applog.txt").string());
  EXPECT_FALSE(std::filesystem::exists(launch->cachePath));  // the browser host makes them
  EXPECT_FALSE(std::filesystem::exists(launch->logFile));

  // The delegate logged the launch summary while it was made.
  settle();
  const auto messages = fileMessages();
  const auto release = std::find(messages.begin(), messages.end(), "[INFO] [Configuration] Release: beta");
  EXPECT_NE(release, messages.end());
  // The system reporter's lines come first: the version with the build number.
  const auto version = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("[INFO] [SystemReporter] 2.5.0 ");
  });
  // Comparing iterators compares positions in the log. A missing line gives end(), which is never
  // less than another position, so this check and the one below also fail when their line is
  // absent.
  EXPECT_LT(version, release);
  // And before them, the update driver made first.
  const auto scheduled = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.ends_with("Will schedule update check after delay 3600.0.");
  });
  EXPECT_LT(scheduled, version);
}

TEST_F(VeltoAppTest, AMissingOrForeignRuntimeLibraryIsFatalBeforeAnythingElse) {
  std::filesystem::remove(RuntimeLibraryLoader::frameworkPath(bundle / "Contents/MacOS"));
  EXPECT_EQ(runExpectingFatal(), "Failed to load CEF library.");
  installRuntime(INCOMPATIBLE_RUNTIME_LIBRARY);  // another interface version
  EXPECT_EQ(runExpectingFatal(), "Failed to load CEF library.");
  // Truncates the installed library and leaves plain text, so the file exists but cannot be
  // loaded.
  std::ofstream(RuntimeLibraryLoader::frameworkPath(bundle / "Contents/MacOS")) << "not a library";
  EXPECT_EQ(runExpectingFatal(), "Failed to load CEF library.");
  // Covers all three attempts above: none of them got as far as making the lifetime context or the
  // delegate.
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(context->loopRuns, 0);
}

TEST_F(VeltoAppTest, AMissingVersionStringIsFatal) {
  // The key is missing, its value is the number 25 instead of text, or the file is not JSON at
  // all; each ends in the same message.
  for (const char* info : {R"({"CFBundleVersion": "250"})", R"({"CFBundleShortVersionString": 25})", "not json"}) {
    writeInfo(info);
    EXPECT_EQ(runExpectingFatal(), "Failed to retrieve version string.") << info;
  }
  EXPECT_TRUE(steps.empty());
}

TEST_F(VeltoAppTest, ARuntimeThatFailedToStartEndsTheRunWithMinusOne) {
  context->loopStatus = -1;
  // The default callback expects a launch that completes inside the loop, which does not fit a
  // runtime that never started.
  context->duringLoop = nullptr;
  // This failure comes back as a status and is not a fatal error, so the run still passes through
  // the clean-up and needs runApp()'s clock helper.
  EXPECT_EQ(runApp(), -1);
}

TEST_F(VeltoAppTest, AStartsOwnLinkReachesThePageOnceLaunchingHasFinished) {
  // The messenger is shared by the whole process, so it is reset here and again at the end to keep
  // messages from crossing between tests.
  InterprocessMessenger::resetForTesting();
  bridge->page = HostBridge::PageAvailability::available;
  InterprocessMessenger::sharedMessenger()->setReceiverProcessIsReady(true);
  std::string link = "velto-corvel://x?token=T&talkID=M";
  // The string must outlive the run because argv only points into it. Growing the vector may move
  // its array, which is harmless as runApp() asks for the size and address afterwards.
  argv.push_back(link.data());
  // The shared application launches once per process: after an earlier test the delegate is
  // told here, as the launch would tell it.
  const bool launchedBefore = app.isRunning();
  context->duringLoop = [this, launchedBefore] {
    if (launchedBefore) delegate->applicationWillFinishLaunching(app);
    platform::concurrency::MainLoop::main().runUntilIdle();
    EXPECT_TRUE(app.isRunning());
  };
  EXPECT_EQ(runApp(), 0);
  // One link yields two messages in a fixed order: token=T becomes the login, then talkID=M the
  // meeting to join.
  EXPECT_EQ(bridge->processMessageTexts, (std::vector<std::string>{"login_message T", "join_meeting_message M"}));
  InterprocessMessenger::resetForTesting();
  platform::foundation::AppleEventManager::shared().resetForTesting();
}

// A plain TEST, because ShellFixture would install the handler that throws instead of ending the
// process.
TEST(VeltoAppFatal, StopsTheProcessWithTheMessage) {
  // In this style the child runs the test binary afresh instead of continuing from a bare fork,
  // which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VeltoApp::Environment environment;
  // The folder is never created, so there is no runtime library to find.
  environment.executableFolder = velto::testing::homeDir() / "nowhere/MacOS";
  EXPECT_DEATH(VeltoApp::createLifetimeContext(0, nullptr, environment), "Fatal error: Failed to load CEF library\\.");
}

}  // namespace
