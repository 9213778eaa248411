// The bundle as scripts/run starts it, with the local stand-in of the web app, in a headless
// Chromium: the main window shows the stand-in's page, which was created with the three records,
// initialises the bridge (the property fetch follows), gets its capabilities, and the set-up after
// the load runs; a quit request ends everything with status 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits (bounded) for another process to get somewhere: checks the condition every 50 ms.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The processes whose command line mentions `text`.
std::vector<std::string> processesMentioning(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string commandLine = readFile(entry.path() / "cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    if (commandLine.find(text) != std::string::npos) found.push_back(name + ": " + commandLine);
  }
  return found;
}

TEST(EndToEnd, TheBundleShowsTheStandInWebAppAndQuitsCleanly) {
  const auto home = velto::testing::homeDir();
  const auto output = home / "run-output.txt";
  const auto log = home / ".local/share/velto/desktop-applog-native.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("VELTO_HEADLESS", "1", 1);
    ::setenv("VELTO_BUILD_DIR", VELTO_BUILD_DIR, 1);
    ::unsetenv("VELTO_RUNTIME_BACKEND");
    ::execl("/bin/bash", "bash", SCRIPTS_RUN, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  auto logged = [&](const std::string& text) { return readFile(log).find(text) != std::string::npos; };
  // The property fetch's answers, as the page logs them: five queries.
  const std::regex answered("queries: [0-9A-F-]{36} ");
  auto answers = [&] {
    const std::string text = readFile(log);
    return std::distance(std::sregex_iterator(text.begin(), text.end(), answered), std::sregex_iterator());
  };

  const bool ready =
      waitFor([&] { return logged("Starting devices.") && logged("reportAppCapabilities") && answers() >= 5; }, 120s);
  const std::string run = readFile(output);
  const std::string lines = readFile(log);
  EXPECT_TRUE(ready) << run << lines;

  std::smatch address;
  ASSERT_TRUE(std::regex_search(run, address, std::regex("serves (http://localhost:[0-9]+/talk)"))) << run;
  EXPECT_NE(lines.find("Launching web app: " + address[1].str()), std::string::npos);
  EXPECT_NE(lines.find("Configuring window as main app window."), std::string::npos);
  EXPECT_NE(lines.find("Handling finished loading of velto web app at " + address[1].str() + "."), std::string::npos);
  EXPECT_NE(lines.find("Finished main app setup."), std::string::npos);
  // The page's own lines: the three records it was made with, and the capabilities' answer.
  for (const char* record : {"records: appCapabilities: {", "records: appWindows: {", "records: virtualCamera: {"})
    EXPECT_NE(lines.find(record), std::string::npos) << record;
  EXPECT_NE(lines.find("received: reportAppCapabilities"), std::string::npos);
  // "bridgeInitialized" led to the set-up and the property fetch (five queries, answered).
  EXPECT_NE(lines.find("Setup with web app local-standin"), std::string::npos);
  EXPECT_GE(answers(), 5);
  EXPECT_EQ(lines.find("Failed to fetch initial values"), std::string::npos);

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s)) << readFile(output);
  ASSERT_TRUE(WIFEXITED(status)) << readFile(output);
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(output);
  EXPECT_NE(readFile(log).find("Shutdown complete"), std::string::npos);
  // Nothing of the run is left: no process of its group, no Chromium on its profile.
  EXPECT_TRUE(waitFor([&] { return ::kill(-pid, 0) != 0 && errno == ESRCH; }, 20s));
  EXPECT_EQ(processesMentioning((home / ".local/share/velto/cef-cache").string()), std::vector<std::string>{});
}

}  // namespace
