// The camera from the page to a reader: the assembled bundle as scripts/run starts it (its build
// folder as the applications folder), in a headless Chromium, with the local stand-in of the web
// app as its main page; the real stand-in system (velto-sysextd, started on demand beside the
// bundle) and the bundle's camera extension. The page's install button ("install" in its query)
// installs the camera, velto-camera-reader reads it, the page hears of the reader and the
// virtual-camera record lists it; after the application quit the reader still gets frames.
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
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls (bounded) for another process to get somewhere.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::size_t count(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// A process that ended, or was never one (a zombie counts as ended).
bool isGone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Live processes whose executable lies under the folder (the installed extension's copy lies in
// the test's data folder).
std::vector<pid_t> processesUnder(const fs::path& folder) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    const auto executable = fs::read_symlink(entry.path() / "exe", ignored).string();
    const pid_t pid = std::stoi(name);
    if (!ignored && executable.starts_with(folder.string() + "/") && !isGone(pid)) found.push_back(pid);
  }
  return found;
}

// A child in a process group of its own, its output in a file; killed with its group at the end.
class Child {
 public:
  Child(const std::string& name, std::vector<std::string> arguments, std::vector<std::string> environment = {})
      : output_(velto::testing::homeDir() / (name + ".out")) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      for (const auto& entry : environment) {
        const auto at = entry.find('=');
        if (at == std::string::npos)
          ::unsetenv(entry.c_str());
        else
          ::setenv(entry.substr(0, at).c_str(), entry.substr(at + 1).c_str(), 1);
      }
      std::vector<char*> argv;
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  ~Child() {
    if (!ended_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string output() const { return readFile(output_); }
  void signal(int number) const { ::kill(pid_, number); }
  // The exit status, once it ended within the limit; -1 otherwise.
  int waitForExit(std::chrono::seconds limit) {
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Whether nothing of its process group is left.
  bool groupGone() const { return ::kill(-pid_, 0) != 0 && errno == ESRCH; }

 private:
  fs::path output_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The stand-in system's daemons of this test (started on demand by the application, in a process
// group of their own): the daemon beside the bundle with this test's run folder.
std::vector<pid_t> daemonsOfThisTest(const fs::path& daemon, const fs::path& home) {
  std::vector<pid_t> found;
  const std::string runFolder = "XDG_RUNTIME_DIR=" + (home / "run").string();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    if (fs::read_symlink(entry.path() / "exe", ignored) != daemon || ignored) continue;
    std::string environment = readFile(entry.path() / "environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    if (("\n" + environment + "\n").find("\n" + runFolder + "\n") != std::string::npos && !isGone(std::stoi(name)))
      found.push_back(std::stoi(name));
  }
  return found;
}

// Whatever way the test ends: the stand-in system stops, and what is left of it is killed.
class StandInSystemGuard {
 public:
  StandInSystemGuard(fs::path control, fs::path daemon, fs::path home)
      : control_(std::move(control)), daemon_(std::move(daemon)), home_(std::move(home)) {}
  ~StandInSystemGuard() {
    if (!daemonsOfThisTest(daemon_, home_).empty()) {
      Child stop("guard-stop", {control_.string(), "stop"});
      stop.waitForExit(30s);
    }
    waitFor([&] { return daemonsOfThisTest(daemon_, home_).empty() && processesUnder(home_).empty(); }, 10s);
    for (const pid_t pid : daemonsOfThisTest(daemon_, home_)) ::kill(pid, SIGKILL);
    for (const pid_t pid : processesUnder(home_)) ::kill(pid, SIGKILL);
  }

 private:
  fs::path control_, daemon_, home_;
};

TEST(CameraEndToEnd, ThePagesInstallReachesAReaderAndTheCameraOutlivesTheApplication) {
  const fs::path build = VELTO_BUILD_DIR;
  const auto home = velto::testing::homeDir();
  const auto log = home / ".local/share/velto/desktop-applog-native.txt";
  const std::string sysextctl = (build / "velto-system/velto-sysextctl").string();
  auto logged = [&](const std::string& text) { return readFile(log).find(text) != std::string::npos; };
  const StandInSystemGuard guard(sysextctl, build / "velto-system/velto-sysextd", home);

  // The stand-in page, told to press its install button.
  Child standin("standin", {(build / "tools/webapp/velto_webapp_standin").string(), WEBAPP_PAGE_DIR});
  std::string address;
  ASSERT_TRUE(waitFor(
      [&] {
        const std::string out = standin.output();
        const auto end = out.find('\n');
        if (end == std::string::npos) return false;
        address = out.substr(0, end);
        return true;
      },
      30s));
  const std::string page = address + "?install=1";
  Child app("run", {"/bin/bash", SCRIPTS_RUN, "-URLOverride", page, "--url=" + page},
            {"VELTO_HEADLESS=1", "VELTO_BUILD_DIR=" + build.string(), "VELTO_RUNTIME_BACKEND", "VELTO_APPLICATIONS_DIR",
             "VELTO_SYSEXTD"});

  // The install: the system activates the extension, the manager finds the camera and watches it;
  // the page hears the installed state in its virtual-camera record.
  const std::regex installedRecord(
      R"(received: reportVirtualCamera \[\{"state":\{"rawState":3,"description":"installed")");
  const bool installed =
      waitFor([&] { return logged("Configuring camera helper.") && count(readFile(log), installedRecord) > 0; }, 120s);
  ASSERT_TRUE(installed) << app.output() << readFile(log);
  EXPECT_TRUE(logged("Activating camera extension"));

  // A reader of the camera: the page hears it connect, and the record lists it.
  Child reader("reader", {CAMERA_READER_PATH, "--wait", "60", "--no-hashes"});
  // The message's value is the client's JSON (no application: an empty appID and the process's
  // name), flagged as the first client.
  const std::regex connected(
      R"(received: camera_app_connected \["\{\\"appID\\":\\"\\",\\"appName\\":\\"velto-camera-reader\\"\}",true,)");
  const std::regex listed(
      R"(received: reportVirtualCamera \[\{"state":\{"rawState":3,[^\n]*"clients":\["velto-camera-reader"\]\})");
  const bool heard =
      waitFor([&] { return count(readFile(log), connected) == 1 && count(readFile(log), listed) > 0; }, 60s);
  EXPECT_TRUE(heard) << reader.output() << readFile(log);

  // Quit: the application ends with status 0, the camera goes on feeding the reader.
  app.signal(SIGTERM);
  ASSERT_EQ(app.waitForExit(60s), 0) << app.output();
  EXPECT_TRUE(logged("Shutdown complete"));
  const std::regex frame(R"(\nframe [0-9]+ )");
  const std::size_t framesAtQuit = count(reader.output(), frame);
  EXPECT_TRUE(waitFor([&] { return count(reader.output(), frame) >= framesAtQuit + 3; }, 30s)) << reader.output();
  EXPECT_EQ(reader.output().find("the camera went away"), std::string::npos) << reader.output();

  // Tidy: the reader, then the stand-in system with its extension; nothing of the run is left.
  reader.signal(SIGTERM);
  EXPECT_EQ(reader.waitForExit(30s), 0) << reader.output();
  Child status("status", {sysextctl, "status", "--json"});
  EXPECT_EQ(status.waitForExit(30s), 0) << status.output();
  std::smatch daemon;
  const std::string statusText = status.output();
  const bool hasDaemon = std::regex_search(statusText, daemon, std::regex(R"("daemon":([0-9]+))"));
  EXPECT_TRUE(hasDaemon) << statusText;
  Child stop("stop", {sysextctl, "stop"});
  EXPECT_EQ(stop.waitForExit(30s), 0) << stop.output();
  if (hasDaemon) {
    const pid_t pid = static_cast<pid_t>(std::stol(daemon[1].str()));
    EXPECT_TRUE(waitFor([&] { return isGone(pid); }, 20s)) << "velto-sysextd " << pid;
  }
  EXPECT_TRUE(waitFor([&] { return app.groupGone() && processesUnder(home).empty(); }, 20s));
  for (const pid_t pid : processesUnder(home)) ::kill(pid, SIGKILL);
}

}  // namespace
