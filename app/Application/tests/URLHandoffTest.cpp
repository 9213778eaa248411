// The link hand-off between two starts: in-process, and with the assembled bundle as the
// second start when it is built.
#include "app/Application/URLHandoff.h"

#include "app/Application/OpenedURLs.h"
#include "app/Application/tests/ShellFixture.h"
#include "app/InterprocessMessage/InterprocessMessage.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/foundation/AppleEventManager.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace platform::foundation;

class URLHandoffTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    InterprocessMessenger::resetForTesting();
    InterprocessMessenger::setClockForTesting(clock);
    bridge->page = HostBridge::PageAvailability::available;
    AppleEventManager::shared().resetForTesting();
    AppleEventManager::shared().setEventHandler(&OpenedURLs::handleInternetAppleEvent, kInternetEventClass, kAEGetURL);
  }
  void TearDown() override {
    AppleEventManager::shared().resetForTesting();
    InterprocessMessenger::resetForTesting();
    ShellFixture::TearDown();
  }

  // Runs the main loop while `work` runs on another thread, until it has ended.
  template <class Work>
  void runLoopDuring(Work work) {
    auto& loop = platform::concurrency::MainLoop::main();
    std::thread other([&] {
      work();
      loop.quit();
    });
    loop.run();
    other.join();
    loop.runUntilIdle();
  }

  // The messages queued for the page, delivered at the messenger's first tick once it is ready.
  std::vector<std::string> queuedMessages() {
    EXPECT_TRUE(bridge->processMessageTexts.empty());
    InterprocessMessenger::sharedMessenger()->setReceiverProcessIsReady(true);
    clock.advance(std::chrono::milliseconds(250));
    platform::concurrency::DispatchQueue::shared(InterprocessMessenger::kQueueLabel).sync([] {});
    return bridge->processMessageTexts;
  }
};

TEST_F(URLHandoffTest, TheLinksOfTheArgumentsAreThoseOfTheScheme) {
  const char* arguments[] = {"Velto", "--url=https://x", "velto-corvel://x?token=T", "https://app.velto.app/talk/1",
                             "velto-corvel:join"};
  EXPECT_EQ(URLHandoff::linksInArguments(5, const_cast<char**>(arguments)),
            (std::vector<std::string>{"velto-corvel://x?token=T", "velto-corvel:join"}));
}

TEST_F(URLHandoffTest, WithoutARunningInstanceNothingIsHandedOver) {
  EXPECT_FALSE(URLHandoff::handToRunningInstance({"velto-corvel://x?token=T"}));
  // A socket that nobody answers on any more is replaced.
  std::filesystem::create_directories(URLHandoff::socketPath().parent_path());
  {
    auto first = URLHandoff::Listener::start();
    ASSERT_TRUE(first);
    // A second listener finds the first one answering.
    EXPECT_FALSE(URLHandoff::Listener::start());
  }
  ASSERT_TRUE(std::filesystem::exists(URLHandoff::socketPath()));
  EXPECT_FALSE(URLHandoff::handToRunningInstance({"velto-corvel://x?token=T"}));
  EXPECT_TRUE(URLHandoff::Listener::start());
  EXPECT_FALSE(URLHandoff::handToRunningInstance({"velto-corvel://x\n?token=T"}));
  EXPECT_FALSE(URLHandoff::handToRunningInstance({}));
}

TEST_F(URLHandoffTest, TheRunningInstanceQueuesTheHandedLinksMessagesInOrder) {
  auto listener = URLHandoff::Listener::start();
  ASSERT_TRUE(listener);
  bool handed = false;
  runLoopDuring([&] {
    handed = URLHandoff::handToRunningInstance({"velto-corvel://x?token=T&talkID=M", "velto-corvel://y?recording=R"});
  });
  EXPECT_TRUE(handed);
  EXPECT_EQ(queuedMessages(), (std::vector<std::string>{"login_message T", "join_meeting_message M",
                                                        "launch_recording_for_edit_message R"}));
}

#ifdef VELTO_BUNDLE_DIR
// The second start is the assembled application, started as the desktop starts it for a link.
TEST_F(URLHandoffTest, ASecondStartOfTheBundleHandsItsLinkOverAndExitsZero) {
  auto listener = URLHandoff::Listener::start();
  ASSERT_TRUE(listener);
  int status = -1;
  runLoopDuring([&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string exe = std::string(VELTO_BUNDLE_DIR) + "/Contents/MacOS/Velto";
      ::execl(exe.c_str(), exe.c_str(), "velto-corvel://x?token=T&talkID=M", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Bounded: a start that hangs is ended after 60 s.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd entry{process, POLLIN, 0};
    if (::poll(&entry, 1, 60'000) != 1) ::kill(pid, SIGKILL);
    ::close(process);
    ::waitpid(pid, &status, 0);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(queuedMessages(), (std::vector<std::string>{"login_message T", "join_meeting_message M"}));
}
#endif

}  // namespace
