/*
 * Checks how the shared workspace handles an address: it hands it unchanged to an opener, or, for
 * System Settings, logs and records it and opens nothing. The default opener starts a program
 * named by an environment variable, and a small shell script stands in for that program and
 * reports what it was given. The variable, the installed opener and the recorded addresses are all
 * process-wide, so the tests reset the ones they touch.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/appkit/Workspace.h"
#include "platform/oslog/Logger.h"
#include "tests/support/TestSupport.h"

namespace platform::appkit {
namespace {

namespace fs = std::filesystem;

// An opener program that writes its argument count, its arguments (one a line) and its open
// descriptors into a file, and renames it into place when done.
class OpenerScript : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = velto::testing::homeDir() / "opener";
    out_ = velto::testing::homeDir() / "opened.txt";
    // $$ is the process id of the script's shell, so the listing shows the descriptors the opener
    // was given. Because of the final mv, a reader that waits for the file name cannot see half a
    // report.
    std::ofstream(script_) << "#!/bin/sh\n"
                           << "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; ls /proc/$$/fd; } > '"
                           << out_.string() << ".part'\nmv '" << out_.string() << ".part' '" << out_.string() << "'\n";
    // Without the execute permission the script could not be started.
    fs::permissions(script_, fs::perms::owner_all);
  }
  void TearDown() override {
    ::unsetenv("VELTO_URL_OPENER");
    Workspace::shared().setOpener(nullptr);
  }

  // The file's lines once the program has written it (bounded: the program is another process).
  std::vector<std::string> written() {
    // The steady clock keeps the limit right if the system time changes. When it runs out the file
    // cannot be opened and the result is empty, which the caller's size check catches.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(out_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(out_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path script_;
  fs::path out_;
};

TEST_F(OpenerScript, TheProgramOfTheSettingGetsTheUrlAsItsOneArgumentWithoutAShell) {
  ::setenv("VELTO_URL_OPENER", script_.c_str(), 1);
  // A descriptor of ours that is not close-on-exec must not reach the program.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // dup2 leaves close-on-exec off on the copy, and the fixed number 50 is easy to find in the
  // script's listing.
  ASSERT_EQ(::dup2(fds[0], 50), 50);
  // Spaces, quotes, a semicolon, command substitution and a pipe: a shell would split this text or
  // run parts of it.
  const std::string url = "https://example.com/a b?q='x'&r=\"y\";$(touch pwned)`id`|cat #frag";
  EXPECT_TRUE(Workspace::shared().open(url));
  const auto lines = written();
  ::close(50);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_GE(lines.size(), 2u);
  // A count of 1 shows that the spaces did not split the address.
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], url);
  EXPECT_FALSE(fs::exists("pwned"));
  // The first two lines are the count and the address; the descriptors start at the third.
  EXPECT_EQ(std::find(lines.begin() + 2, lines.end(), "50"), lines.end());
}

TEST_F(OpenerScript, AProgramThatCannotStartIsReported) {
  EXPECT_FALSE(ProgramURLOpener((velto::testing::homeDir() / "missing").string()).open("https://example.com/"));
  // This file exists but is no program and is not marked executable, a different failure from the
  // missing path above.
  std::ofstream(velto::testing::homeDir() / "plain") << "not a program\n";
  EXPECT_FALSE(ProgramURLOpener((velto::testing::homeDir() / "plain").string()).open("https://example.com/"));
  // A bare name without a slash, the same form as the default xdg-open.
  EXPECT_FALSE(ProgramURLOpener("velto-no-such-program").open("https://example.com/"));
}

TEST(Workspace, TheSettingNamesTheProgramAndXdgOpenIsTheDefault) {
  ::unsetenv("VELTO_URL_OPENER");
  EXPECT_EQ(ProgramURLOpener::programFromSetting(), "xdg-open");
  ::setenv("VELTO_URL_OPENER", "", 1);
  // An empty setting counts as none.
  EXPECT_EQ(ProgramURLOpener::programFromSetting(), "xdg-open");
  ::setenv("VELTO_URL_OPENER", "/opt/opener", 1);
  EXPECT_EQ(ProgramURLOpener::programFromSetting(), "/opt/opener");
  ::unsetenv("VELTO_URL_OPENER");
}

TEST(Workspace, AnInstalledOpenerReceivesTheUrlsUnchanged) {
  struct Recording : URLOpener {
    std::vector<std::string> urls;
    bool open(const std::string& url) override {
      urls.push_back(url);
      // The refusal has to come back from open() below, which shows that the opener's answer is
      // passed on.
      return false;
    }
  };
  auto recording = std::make_shared<Recording>();
  Workspace::shared().setOpener(recording);
  EXPECT_FALSE(Workspace::shared().open("spotify:track:1"));
  // An empty address is not filtered out; judging it is left to the opener.
  EXPECT_FALSE(Workspace::shared().open(""));
  Workspace::shared().setOpener(nullptr);
  EXPECT_EQ(recording->urls, (std::vector<std::string>{"spotify:track:1", ""}));
}

TEST(Workspace, SystemSettingsAddressesAreLoggedAndRecordedButNeverOpened) {
  struct Recording : URLOpener {
    std::vector<std::string> urls;
    bool open(const std::string& url) override {
      urls.push_back(url);
      // The workspace answers true for settings addresses as well, so only the empty list of urls
      // proves that this opener was not called.
      return true;
    }
  };
  auto recording = std::make_shared<Recording>();
  auto& workspace = Workspace::shared();
  workspace.setOpener(recording);
  // Addresses recorded by earlier tests stay in the shared workspace until cleared.
  workspace.clearSettingsAddresses();
  // The capture has to be in place before the first open(), or its message would be missed.
  oslog::Capture log;
  const std::string screen = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
  const std::string other = "x-apple.systempreferences:com.apple.preference.general";
  // Success here means that the address was dealt with, although nothing was opened.
  EXPECT_TRUE(workspace.open(screen));
  EXPECT_TRUE(workspace.open(other));
  workspace.setOpener(nullptr);
  EXPECT_TRUE(recording->urls.empty());
  EXPECT_EQ(workspace.settingsAddresses(), (std::vector<std::string>{screen, other}));
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries()[0].level, oslog::Level::info);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "System Settings address " + screen + " not opened: nothing to grant under X",
                "System Settings address " + other + " not opened: there are no System Settings here"}));
  workspace.clearSettingsAddresses();
}

TEST(Workspace, TheApprovalPanesOfSystemExtensionsNameTheStandInsApproval) {
  auto& workspace = Workspace::shared();
  workspace.clearSettingsAddresses();
  oslog::Capture log;
  const std::string extensions = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension?ExtensionItems";
  // Same pane as the screen recording address in the test above. The part after the question mark
  // decides which message is logged.
  const std::string security = "x-apple.systempreferences:com.apple.preference.security?General";
  EXPECT_TRUE(workspace.open(extensions));
  EXPECT_TRUE(workspace.open(security));
  EXPECT_EQ(workspace.settingsAddresses(), (std::vector<std::string>{extensions, security}));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "System Settings address " + extensions +
                                    " not opened: to approve the system extension, run velto-sysextctl approve",
                                "System Settings address " + security +
                                    " not opened: to approve the system extension, run velto-sysextctl approve"}));
  workspace.clearSettingsAddresses();
}

}  // namespace
}  // namespace platform::appkit
