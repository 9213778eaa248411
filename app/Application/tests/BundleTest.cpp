// Runs the assembled bundle as a user would, with the in-process runtime.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

// The status is the raw word from waitpid, so it has to be taken apart with the WIFEXITED family
// of macros before it is compared.
struct LaunchResult {
  int status = 0;
  std::string standardError;
};

// Starts the launcher with SIGTERM blocked and already sent: the application takes it as a quit
// request once its loop runs, so no waiting on the clock is needed.
LaunchResult runQuittingAtOnce(const std::filesystem::path& bundle) {
  // Standard error goes to a file, not a pipe, so the child cannot block on a full pipe while the
  // parent sits in waitpid.
  const auto errFile = velto::testing::homeDir() / "stderr.txt";
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A signal mask survives both fork and exec. Blocking before the fork leaves no moment in which
  // the SIGTERM could kill the child before the application is ready to take it.
  pthread_sigmask(SIG_BLOCK, &term, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::unsetenv("VELTO_RUNTIME_BACKEND");
    const std::string exe = (bundle / "Contents/MacOS/Velto").string();
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Only the parent gets its old mask back; the child keeps SIGTERM blocked in its own copy.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::kill(pid, SIGTERM);
  LaunchResult run;
  ::waitpid(pid, &run.status, 0);
  // The file is read after waitpid has returned, when the launcher has written its last line.
  std::ifstream in(errFile);
  std::ostringstream text;
  text << in.rdbuf();
  run.standardError = text.str();
  return run;
}

// A file that cannot be opened yields an empty string, so a missing log fails the searches below
// and does not throw.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Bundle, StartsWithTheInProcessRuntimeAndExitsCleanlyOnAQuitRequest) {
  const LaunchResult run = runQuittingAtOnce(VELTO_BUNDLE_DIR);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.standardError;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.standardError;
  const auto folder = velto::testing::homeDir() / ".local/share/velto";
  const std::string log = readFile(folder / "desktop-applog-native.txt");
  EXPECT_NE(log.find("[INFO] [Configuration] Release: "), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(folder / "desktop-applog.txt"));
}

TEST(Bundle, CarriesTheAboutPanelsFilesColourAndCopyrightLine) {
  const auto contents = std::filesystem::path(VELTO_BUNDLE_DIR) / "Contents";
  for (const char* name :
       {"AboutPanelWindowController.json", "AboutPanelAcknowledgementsWindowController.json", "Acknowledgements.rtf"})
    EXPECT_TRUE(std::filesystem::is_regular_file(contents / "Resources" / name)) << name;
  const std::string info = readFile(contents / "Info.json");
  EXPECT_NE(info.find("\"NSHumanReadableCopyright\": \"Copyright \xC2\xA9 2026 Velto\""), std::string::npos) << info;
  EXPECT_NE(readFile(contents / "Resources/Colors.json").find("\"about-panel-background\""), std::string::npos);
}

TEST(Bundle, WithoutTheRuntimeLibraryStopsWithItsFatalError) {
  // The library is removed from a copy, because the other tests need the built bundle whole.
  const auto copy = velto::testing::homeDir() / "Velto.app";
  std::filesystem::copy(VELTO_BUNDLE_DIR, copy, std::filesystem::copy_options::recursive);
  std::filesystem::remove(copy /
                          "Contents/Frameworks/Chromium Embedded Framework.framework/Chromium Embedded Framework");
  const LaunchResult run = runQuittingAtOnce(copy);
  // The launcher must die by SIGABRT. An ordinary exit fails the first half of the condition, and
  // a death by the pending SIGTERM fails the second.
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT);
  EXPECT_NE(run.standardError.find("Fatal error: Failed to load CEF library.\n"), std::string::npos)
      << run.standardError;
}

}  // namespace
