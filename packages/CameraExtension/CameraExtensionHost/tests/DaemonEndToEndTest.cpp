// The camera host against the real stand-in system: the assembled daemon velto-sysextd (started on
// demand), velto-sysextctl, the camera extension embedded in an assembled bundle, and the request
// manager inside a small client program that lies in the bundle's Contents/MacOS/. Every test
// starts from fresh XDG folders and ends with no daemon and no extension running.

#include "platform/systemextensions/Protocol.h"
#include "tests/support/TestSupport.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs the daemon, its control tool, a camera reader and a client program as child processes and
// checks what they print, which processes live and what lies on disk. The fixture builds an
// application bundle in the test's home folder; tests then alternate client and control calls and
// poll for what happens in its own time. Each status query also records the daemon's process id,
// and TearDown uses these ids to check that the daemons seen have ended. The last two tests talk
// to the daemon's socket directly, with malformed input and as another user.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// Shared limit for polling and for waiting on a child. A wait that succeeds returns early, so the
// length costs time only in a failing test.
constexpr auto kPatience = 60s;
constexpr const char* kExtensionFolder = "Contents/Library/SystemExtensions/app.velto.corvel.extension.systemextension";

// A file that cannot be opened gives an empty string rather than an error; isGone depends on this
// when a process disappears while it looks.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One more check after the deadline, so that a condition that came true during the last sleep
  // still counts.
  return condition();
}

// A process that ended, or was never one (a zombie counts as ended).
bool isGone(pid_t pid) {
  // Signal 0 delivers nothing; the call only tests whether the process id can be signalled. A
  // zombie still passes this test, which is why the state letter is read below.
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain one, so the search runs from the
  // end. In "42 (a) b) Z 1" the last ')' is at index 8 and the state letter at 8 + 2 = 10.
  const auto close = stat.rfind(')');
  // No ')' means the file was empty or unreadable, so the process vanished after the signal test.
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Live processes whose executable lies under the folder.
std::set<pid_t> processesUnder(const fs::path& folder) {
  std::set<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Process folders in /proc have names of digits only; this also keeps std::stoi from throwing
    // on names such as "self".
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    // The link cannot be read for kernel threads or for processes that are out of reach; those are
    // passed over through the error code.
    const auto executable = fs::read_symlink(entry.path() / "exe", ignored).string();
    const pid_t pid = std::stoi(name);
    // The added slash keeps /tmp/home2 from matching /tmp/home. Linux appends " (deleted)" to the
    // link of a removed executable, so a prefix test still finds a process whose files are gone.
    if (!ignored && executable.starts_with(folder.string() + "/") && !isGone(pid)) found.insert(pid);
  }
  return found;
}

// A child whose output goes to a file.
class Child {
 public:
  explicit Child(std::vector<std::string> arguments) {
    // Numbers the output files across the whole test program (child-1.out, child-2.out), so
    // children that run side by side do not overwrite each other's text.
    static int count = 0;
    outPath_ = velto::testing::homeDir() / ("child-" + std::to_string(++count) + ".out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Duplicating the descriptor, instead of opening the file twice, gives both streams one file
    // position, so their output is appended in the order of writing.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    // These pointers lead into the strings of the by-value parameter, which lives until the
    // constructor returns and so outlasts the spawn call. The list must end with a null pointer.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // argv[0] is taken as a path, with no search through PATH. A failed start leaves -1, which
    // must not reach kill, where it would address every process the user may signal; the
    // destructor tests for that.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_GT(pid_, 0) << "cannot start " << arguments[0];
  }
  ~Child() {
    // A child that was already waited for must not be signalled, since the system may have given
    // its process id to another process.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The file is read afresh on each call, so a test can watch the output of a child that is still
  // running.
  std::string output() const { return readFile(outPath_); }
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    std::istringstream in(output());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Compares whole lines: "update: Installed" is not found inside a longer line.
  bool hasLine(const std::string& wanted) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), wanted) != all.end();
  }

  // Polls instead of blocking, so that a stuck child fails the test rather than hanging it. Gives
  // the exit code, or 128 plus the signal number (SIGKILL, 9, gives 137), or -1 after the
  // deadline; in that last case the destructor still kills the child.
  int waitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "a child did not end:\n" << output();
    return -1;
  }

 private:
  fs::path outPath_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// The planes of the first frame a reader of the camera gets.
std::string firstFrameHashes() {
  // Starts a reader for a single frame and waits for its end. Only a frame line with the expected
  // pixel format and size is accepted, and the text after " planes=" (8 characters) is returned up
  // to the end of the line.
  Child reader({CAMERA_READER_PATH, "--frames", "1", "--wait", "30"});
  EXPECT_EQ(reader.waitForExit(), 0) << reader.output();
  for (const auto& line : reader.lines()) {
    const auto at = line.find(" planes=");
    if (line.starts_with("frame ") && line.find("format=420v size=1920x1080") != std::string::npos &&
        at != std::string::npos)
      return line.substr(at + 8);
  }
  // The empty result would compare equal to another empty result, so a caller that keeps a
  // reference value has to check it first.
  ADD_FAILURE() << "no frame:\n" << reader.output();
  return {};
}

// Gives each test a bundle of its own with an embedded extension, helpers to run the client and
// the control tool, and a record of the daemons met along the way.
class DaemonEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VELTO_SYSEXTD", SYSEXTD_PATH, 1);
    ::unsetenv("VELTO_APPLICATIONS_DIR");
    // Has to lie in the Applications folder: activation from a bundle in another folder is
    // refused, as the test with the Downloads folder shows. The environment set above is inherited
    // by every child started later.
    bundle_ = makeBundle(velto::testing::homeDir() / "Applications" / "Velto.app", true);
  }

  void TearDown() override {
    // Stopping comes first, because the checks below expect the daemon and the extensions it runs
    // to end as a result. The ids in daemons_ come from status(), so a daemon that no status query
    // saw is not waited for by id.
    const std::string stopped = ctl({"stop"});
    for (const pid_t pid : daemons_) {
      EXPECT_TRUE(eventually([&] { return isGone(pid); })) << "velto-sysextd " << pid << " is still running";
    }
    // Finds programs that run from the home folder, such as installed extension copies. What is
    // left fails the test and is then killed, so that it cannot disturb the next one.
    const auto left = processesUnder(velto::testing::homeDir());
    EXPECT_TRUE(left.empty()) << "processes left behind: " << left.size();
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    for (const pid_t pid : daemons_) {
      if (!isGone(pid)) ::kill(pid, SIGKILL);
    }
    ::unsetenv("VELTO_SYSEXTD");
  }

  // A bundle with the assembled bundle's information, the client program in Contents/MacOS/ and,
  // when asked, the assembled camera extension.
  static fs::path makeBundle(const fs::path& at, bool withExtension) {
    const fs::path assembled = ASSEMBLED_BUNDLE;
    fs::create_directories(at / "Contents" / "MacOS");
    // copy_file throws when the target exists, so a bundle path can be used once per home folder.
    fs::copy_file(assembled / "Contents" / "Info.json", at / "Contents" / "Info.json");
    fs::copy_file(CLIENT_TOOL_PATH, at / "Contents" / "MacOS" / "velto-sysext-test-client");
    if (withExtension) {
      // The recursive copy creates the extension's own folder but not the folders above it.
      fs::create_directories((at / kExtensionFolder).parent_path());
      fs::copy(assembled / kExtensionFolder, at / kExtensionFolder,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    return at;
  }

  // Sets the embedded extension's build number.
  static void setEmbeddedVersion(const fs::path& bundle, const std::string& version) {
    const fs::path info = bundle / kExtensionFolder / "Info.json";
    // The file is read and parsed in full before it is opened again with truncation. Only the
    // test's copy changes; the assembled bundle stays as it was.
    json::object object = json::parse(readFile(info)).as_object();
    // Stored as JSON text, not as a number: the version test treats an embedded version that is
    // not text as unreadable.
    object["CFBundleVersion"] = version;
    std::ofstream(info, std::ios::trunc) << json::serialize(object);
  }

  // Runs the client to its end and returns its lines. The exit code is not checked here, so that
  // refused requests can be compared by their text.
  static std::vector<std::string> client(const fs::path& bundle, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (bundle / "Contents" / "MacOS" / "velto-sysext-test-client").string());
    Child child(arguments);
    child.waitForExit();
    return child.lines();
  }

  // Returns at once, for clients that must be watched while they wait for something. Dropping the
  // pointer kills a client that is still running.
  std::unique_ptr<Child> startClient(const fs::path& bundle, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (bundle / "Contents" / "MacOS" / "velto-sysext-test-client").string());
    return std::make_unique<Child>(arguments);
  }

  // Waits for the tool to end and expects success, so the next step of a test starts only after
  // the command has been answered.
  static std::string ctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), SYSEXTCTL_PATH);
    Child child(arguments);
    EXPECT_EQ(child.waitForExit(), 0) << child.output();
    return child.output();
  }

  // Also the way in which tests make sure that a daemon is running before they use its socket. The
  // daemon's process id goes into daemons_; a restarted daemon adds a second entry.
  json::object status() {
    const json::object status = json::parse(ctl({"status", "--json"})).as_object();
    daemons_.insert(static_cast<pid_t>(status.at("daemon").as_int64()));
    return status;
  }

  // The process of each enabled copy, in the daemon's order.
  std::vector<pid_t> extensionProcesses() {
    std::vector<pid_t> pids;
    const json::object current = status();
    for (const auto& entry : current.at("extensions").as_array()) {
      if (entry.as_object().at("isEnabled").as_bool()) pids.push_back(static_cast<pid_t>(entry.at("pid").as_int64()));
    }
    return pids;
  }

  static std::size_t copiesInstalled() {
    const fs::path folder = velto::testing::homeDir() / ".local/share/velto-system/extensions";
    // With an error code, a missing folder gives an end iterator instead of an exception, so the
    // distance is 0 when nothing has ever been installed.
    std::error_code error;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder, error), fs::directory_iterator()));
  }

  fs::path bundle_;
  std::set<pid_t> daemons_;
};

TEST_F(DaemonEndToEnd, AnActivatedExtensionRunsShowsThePlaceholderSurvivesTheDaemonAndEndsWithDeactivation) {
  // What the extension shows without a producer, from the bundle's copy run by hand.
  std::string placeholder;
  {
    // The inner scope ends this hand-run extension before anything is activated, so later frames
    // cannot come from it.
    Child extension({(fs::path(ASSEMBLED_BUNDLE) / kExtensionFolder / "app.velto.corvel.extension").string()});
    placeholder = firstFrameHashes();
  }
  // Without this check, two failed reads would both be empty and the comparisons below would pass.
  ASSERT_FALSE(placeholder.empty());

  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Not installed"}));
  EXPECT_EQ(client(bundle_, {"activate"}), (std::vector<std::string>{"state: Installed"}));
  const auto running = extensionProcesses();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_GT(running[0], 0);
  EXPECT_EQ(copiesInstalled(), 1u);
  EXPECT_EQ(firstFrameHashes(), placeholder);

  // The installed copy runs on its own: the bundle may go.
  fs::remove_all(bundle_ / kExtensionFolder);
  // extensionProcesses() above queried the status, so the set holds the first daemon. Its id must
  // be taken before the stop, because a later query would record a new daemon.
  const pid_t daemon = *daemons_.begin();
  ctl({"stop"});
  // Stopping the daemon also ends the extension it runs. Both ends are polled for, since the
  // control tool may return earlier.
  EXPECT_TRUE(eventually([&] { return isGone(daemon) && isGone(running[0]); }));
  // A new daemon starts on demand and starts the enabled copy again.
  EXPECT_EQ(client(bundle_, {"properties"}),
            (std::vector<std::string>{"properties: app.velto.corvel.extension v1.0.0 (1) enabled=1 awaiting=0 "
                                      "uninstalling=0"}));
  const auto again = extensionProcesses();
  ASSERT_EQ(again.size(), 1u);
  // A different process id, together with two recorded daemons, shows that the copy was started
  // again and did not simply live on.
  EXPECT_NE(again[0], running[0]);
  EXPECT_EQ(daemons_.size(), 2u);
  EXPECT_EQ(firstFrameHashes(), placeholder);

  EXPECT_EQ(client(bundle_, {"deactivate"}), (std::vector<std::string>{"state: Uninstalling"}));
  // Checked without polling: by the time the client reports the removal, the process has ended and
  // the installed folder is gone. The client's own last state is still "Uninstalling"; a new query
  // then gives "Not installed".
  EXPECT_TRUE(isGone(again[0]));
  EXPECT_EQ(copiesInstalled(), 0u);
  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Not installed"}));
}

TEST_F(DaemonEndToEnd, ANewerEmbeddedBuildIsOfferedAsAReplacementAndReplacesTheRunningCopy) {
  EXPECT_EQ(client(bundle_, {"activate"}), (std::vector<std::string>{"state: Installed"}));
  const auto before = extensionProcesses();
  ASSERT_EQ(before.size(), 1u);
  // Changes only the bundle, so the installed copy stays at build 1 while the embedded one is 2.
  // The short version is 1.0.0 in both, which leaves the build number to decide.
  setEmbeddedVersion(bundle_, "2");
  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Needs update"}));
  EXPECT_EQ(client(bundle_, {"activate"}),
            (std::vector<std::string>{
                "replace: app.velto.corvel.extension v1.0.0 (1) -> app.velto.corvel.extension v1.0.0 (2)",
                "state: Installed"}));
  EXPECT_TRUE(isGone(before[0]));
  const auto after = extensionProcesses();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);
  // Build 2 in the first entry and a single folder on disk show that the old copy was replaced,
  // not joined by a second one.
  EXPECT_EQ(status().at("extensions").as_array().at(0).at("bundleVersion").as_string(), "2");
  EXPECT_EQ(copiesInstalled(), 1u);
}

TEST_F(DaemonEndToEnd, RefusedActivationsCarryTheirTexts) {
  const auto elsewhere = makeBundle(velto::testing::homeDir() / "Downloads" / "Velto.app", true);
  EXPECT_EQ(client(elsewhere, {"activate"}),
            (std::vector<std::string>{
                "error: App containing System Extension to be activated must be in /Applications folder."}));
  // Resolved paths: a link inside the applications folder to a bundle outside it does not count.
  fs::create_directory_symlink(elsewhere, velto::testing::homeDir() / "Applications" / "Linked.app");
  EXPECT_EQ(client(velto::testing::homeDir() / "Applications" / "Linked.app", {"activate"}),
            (std::vector<std::string>{
                "error: App containing System Extension to be activated must be in /Applications folder."}));
  // Lies in the right folder, so the location check passes and the missing extension is what gets
  // reported.
  const auto empty = makeBundle(velto::testing::homeDir() / "Applications" / "Empty.app", false);
  EXPECT_EQ(client(empty, {"activate"}), (std::vector<std::string>{"error: Extension not found in App bundle."}));

  // The policy's failures, without and with texts.
  ctl({"policy", "fail", "10"});
  // The policy sent only code 10, so the text comes from the host's table for that code. In the
  // next case the policy supplies its own text, which is shown as it is.
  EXPECT_EQ(
      client(bundle_, {"activate"}),
      (std::vector<std::string>{"error: Installing System Extensions is not permitted by your security policy."}));
  ctl({"policy", "fail", "10", "Blocked by the test"});
  EXPECT_EQ(client(bundle_, {"activate"}), (std::vector<std::string>{"error: Blocked by the test"}));
  // None of the refused attempts may leave an entry or a folder behind.
  EXPECT_TRUE(status().at("extensions").as_array().empty());
  EXPECT_EQ(copiesInstalled(), 0u);
}

TEST_F(DaemonEndToEnd, TheApprovalRoadFinishesTheRequestForItsClient) {
  ctl({"policy", "approval"});
  // Started in the background, because the request stays open until the approval below. With one
  // update asked for, the client ends after printing it.
  auto waiting = startClient(bundle_, {"activate", "--updates", "1"});
  ASSERT_TRUE(eventually([&] { return waiting->hasLine("state: Awaiting user approval"); })) << waiting->output();
  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Awaiting user approval"}));
  EXPECT_TRUE(extensionProcesses().empty());
  ctl({"approve"});
  EXPECT_EQ(waiting->waitForExit(), 0);
  EXPECT_EQ(waiting->lines().at(1), "update: Installed") << waiting->output();
  EXPECT_EQ(extensionProcesses().size(), 1u);

  // Under need-a-restart the approval finishes with a restart, and the restart completes it.
  EXPECT_EQ(client(bundle_, {"deactivate"}), (std::vector<std::string>{"state: Awaiting user approval"}));
  // Changed after the request but before the approval: the policy in force at the approval decides
  // how the request finishes, so the removal completes without a restart.
  ctl({"policy", "complete"});
  ctl({"approve"});
  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Not installed"}));
  ctl({"policy", "approval"});
  waiting = startClient(bundle_, {"activate", "--updates", "2"});
  ASSERT_TRUE(eventually([&] { return waiting->hasLine("state: Awaiting user approval"); })) << waiting->output();
  ctl({"policy", "restart"});
  ctl({"approve"});
  ASSERT_TRUE(eventually([&] { return waiting->hasLine("update: Requires reboot"); })) << waiting->output();
  // The client that waits is told "Requires reboot", while a new client that only looks at the
  // installed copies sees "Disabled": the copy is there but not enabled until the restart.
  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Disabled"}));
  EXPECT_TRUE(extensionProcesses().empty());
  ctl({"restart"});
  EXPECT_EQ(waiting->waitForExit(), 0);
  // The full list also shows that no further update was printed between the restart notice and the
  // completion.
  EXPECT_EQ(waiting->lines(), (std::vector<std::string>{"state: Awaiting user approval", "update: Requires reboot",
                                                        "update: Installed"}));
  // The client can hear of the completion before the process is up, so the start is polled for.
  EXPECT_TRUE(eventually([&] { return extensionProcesses().size() == 1u; }));
}

TEST_F(DaemonEndToEnd, ChangesThatNeedARestartCompleteAtTheRestartOfTheRestartAlert) {
  ctl({"policy", "restart"});
  EXPECT_EQ(client(bundle_, {"activate"}), (std::vector<std::string>{"state: Requires reboot"}));
  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Disabled"}));
  EXPECT_TRUE(extensionProcesses().empty());
  // "Restart Now" sends the restart event, which restarts the stand-in system.
  const auto alert = client(bundle_, {"restart-alert"});
  // The alert prints log lines as well, so the wanted one is searched for by its exact text; the
  // last line shows that the client came back from the alert.
  EXPECT_NE(std::find(alert.begin(), alert.end(), "[info] [CameraExtensionHost] Rebooting..."), alert.end());
  EXPECT_EQ(alert.back(), "alert done");
  EXPECT_TRUE(eventually([&] { return extensionProcesses().size() == 1u; }));
  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Installed"}));

  // A removal that needs a restart: the copy runs on until then.
  const auto running = extensionProcesses();
  EXPECT_EQ(client(bundle_, {"deactivate"}), (std::vector<std::string>{"state: Requires reboot"}));
  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Uninstalling"}));
  // The removal is only noted so far; at(0) also guards against an empty list if no process was
  // reported.
  EXPECT_FALSE(isGone(running.at(0)));
  ctl({"restart"});
  EXPECT_TRUE(eventually([&] { return isGone(running[0]); }));
  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Not installed"}));
  EXPECT_EQ(copiesInstalled(), 0u);
}

TEST_F(DaemonEndToEnd, ACopyThatEndsIsStartedAgain) {
  EXPECT_EQ(client(bundle_, {"activate"}), (std::vector<std::string>{"state: Installed"}));
  const auto first = extensionProcesses();
  ASSERT_EQ(first.size(), 1u);
  ::kill(first[0], SIGKILL);
  std::vector<pid_t> next;
  // The daemon needs time to notice the end and start the copy anew. Asking for a positive id that
  // differs from the first keeps the killed process, or an entry without one, from being accepted.
  EXPECT_TRUE(eventually([&] {
    next = extensionProcesses();
    return next.size() == 1u && next[0] > 0 && next[0] != first[0];
  }));
  // Exactly 1: the kill led to one new start, not to several in a row.
  EXPECT_EQ(status().at("extensions").as_array().at(0).at("restarts").as_int64(), 1);
}

TEST_F(DaemonEndToEnd, SystemSettingsChangesReachTheObserver) {
  EXPECT_EQ(client(bundle_, {"activate"}), (std::vector<std::string>{"state: Installed"}));
  // Three updates match the three changes below: disable, approve and remove.
  auto watcher = startClient(bundle_, {"watch", "--updates", "3"});
  // Changes may begin only once the observer is in place; a change made earlier could pass unseen
  // and the client would wait for a third update.
  ASSERT_TRUE(eventually([&] { return watcher->hasLine("watching"); }));
  ctl({"disable"});
  // A copy switched off in the settings is reported as waiting for approval, and its process has
  // ended by then. Each update is awaited before the next command, which keeps the order fixed.
  ASSERT_TRUE(eventually([&] { return watcher->hasLine("update: Awaiting user approval"); })) << watcher->output();
  EXPECT_TRUE(extensionProcesses().empty());
  ctl({"approve"});
  ASSERT_TRUE(eventually([&] { return watcher->hasLine("update: Installed"); })) << watcher->output();
  EXPECT_EQ(extensionProcesses().size(), 1u);
  ctl({"remove"});
  EXPECT_EQ(watcher->waitForExit(), 0);
  EXPECT_EQ(watcher->lines(), (std::vector<std::string>{"watching", "update: Awaiting user approval",
                                                        "update: Installed", "update: Uninstalling"}));
  EXPECT_EQ(copiesInstalled(), 0u);
}

// A raw connection to the daemon's socket.
class RawConnection {
 public:
  explicit RawConnection(const fs::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is left free, so the path stays terminated. On Linux the
    // field holds 108 bytes, which allows 107 characters.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    // Limits each receive to 30 seconds, so a connection that the daemon keeps open fails the test
    // instead of blocking it.
    timeval patience{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  ~RawConnection() { ::close(fd_); }

  void send(const std::string& bytes) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error; otherwise SIGPIPE would end
    // the whole test program.
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }

  // Everything the daemon sends until it closes the connection.
  std::string receiveAll() {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    // 0 means that the daemon closed the connection in order; -1 would be a timeout or a reset.
    EXPECT_EQ(n, 0) << "the connection was not closed";
    return all;
  }

 private:
  int fd_ = -1;
};

TEST_F(DaemonEndToEnd, AMalformedMessageIsNamedAndTheConnectionDropped) {
  status();
  const fs::path socket = platform::systemextensions::protocol::socketPath(velto::testing::homeDir() / "run" / "velto");
  const struct {
    std::string sent;
    std::string error;
  } cases[] = {
      {"hello\n", "Malformed message: not JSON (syntax error)"},
      {"[1]\n", "Malformed message: not a JSON object"},
      {"{}\n", "Malformed message: \"type\" is missing"},
      {R"({"type": "greet"})"
       "\n",
       "Malformed message: unknown type \"greet\""},
      {R"({"type": "submit", "id": 0, "request": "properties", "identifier": "x"})"
       "\n",
       "Malformed message: \"id\" must be a positive integer"},
      {R"({"type": "submit", "id": 1, "request": "install", "identifier": "x"})"
       "\n",
       "Malformed message: unknown request \"install\""},
      {R"({"type": "submit", "id": 1, "request": "properties"})"
       "\n",
       "Malformed message: \"identifier\" is missing"},
      {R"({"type": "replacement", "id": 4, "action": "replace"})"
       "\n",
       "Malformed message: no request 4 waits for a replacement answer"},
      {std::string(70 * 1024, 'x'), "Malformed message: longer than 65536 bytes"},
  };
  // Every case needs a new connection, because the daemon closes it after the error. The last case
  // sends 70 * 1024 = 71680 bytes without a newline, so the limit of 65536 has to apply before a
  // line is complete.
  for (const auto& entry : cases) {
    RawConnection connection(socket);
    connection.send(entry.sent);
    const std::string received = connection.receiveAll();
    EXPECT_EQ(received, json::serialize(json::object{{"type", "error"}, {"message", entry.error}}) + "\n")
        << entry.sent.substr(0, 80);
  }
  // A good message first, then a bad one: the first is answered, then the error comes.
  RawConnection connection(socket);
  // Both messages travel in one send, so the daemon has to split them at the newline. The second
  // is a lone "{", which is incomplete JSON and gets another text than the syntax error of
  // "hello".
  connection.send(R"({"type": "submit", "id": 7, "request": "properties", "identifier": "x"})"
                  "\n{\n");
  const std::string received = connection.receiveAll();
  EXPECT_EQ(received, R"({"type":"foundProperties","properties":[],"id":7})"
                      "\n" +
                          json::serialize(json::object{{"type", "error"},
                                                       {"message", "Malformed message: not JSON (incomplete JSON)"}}) +
                          "\n");
  // The daemon serves on.
  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Not installed"}));
}

TEST_F(DaemonEndToEnd, OnlyTheDaemonsOwnUserIsServed) {
  // Only root can change to another user below; elsewhere the test is reported as skipped.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  status();
  const fs::path folder = velto::testing::homeDir() / "run" / "velto";
  const fs::path socket = platform::systemextensions::protocol::socketPath(folder);
  // Let another user reach the socket at all: the daemon's own check must refuse it.
  fs::permissions(velto::testing::homeDir(), fs::perms::all);
  fs::permissions(velto::testing::homeDir() / "run", fs::perms::all);
  fs::permissions(folder, fs::perms::all);
  fs::permissions(socket, fs::perms::all);
  // The child must not use the test framework, so it hands the daemon's answer to the parent
  // through this pipe. It leaves by _exit, which keeps the copied fixture from being torn down
  // twice; codes 3 and 4 name the step that failed.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The group is changed first: once the user is no longer root, changing the group would be
    // refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    const char request[] = "{\"type\": \"control\", \"id\": 1, \"command\": \"stop\"}\n";
    // One byte less than the array, to leave out the terminating null. The result is ignored
    // because the daemon may refuse the connection before it reads the request.
    [[maybe_unused]] auto sent = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char buffer[512];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) [[maybe_unused]] auto w = ::write(fds[1], buffer, n);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own writing end by now; otherwise the loop below would never see the
  // end of the pipe. Reading before waiting also keeps the child from blocking on a full pipe.
  std::string received;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int childStatus = 0;
  ::waitpid(child, &childStatus, 0);
  EXPECT_EQ(WEXITSTATUS(childStatus), 0);
  // The user is 0 because the test, and so the daemon it started, runs as root. The refusal is the
  // only answer, and the stop command has no effect.
  EXPECT_EQ(received, R"({"type":"error","message":"Refused: velto-sysextd serves user 0 only"})"
                      "\n");
  // Still running.
  EXPECT_EQ(client(bundle_, {"state"}), (std::vector<std::string>{"state: Not installed"}));
}

}  // namespace
