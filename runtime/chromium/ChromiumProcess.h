#pragma once

// One Chromium process with its remote-debugging pipe: file descriptor 3 carries our
// commands to Chromium, 4 its messages to us. Its standard output and error go to a file,
// emptied at each start.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace runtime::chromium {

// The browser to start: the setting VELTO_CHROMIUM (a path, or a name looked up on PATH),
// else "chromium" or "chromium-browser" on PATH. A launcher script (Debian's
// /usr/bin/chromium) is replaced by the browser it starts when that sits in the usual place
// (../lib/chromium/chromium beside the script), so that no launcher adds switches of its own.
// Empty, with the reason in error, when none is found.
std::string findChromium(std::string& error);

class ChromiumProcess {
 public:
  ChromiumProcess() = default;
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  // argv[0] is the executable. False with the reason in error when it could not start.
  bool launch(const std::vector<std::string>& argv, const std::string& output_file, std::string& error);

  // The pipe ends, handed over once to the connection (-1 afterwards).
  int takeCommandFd();
  int takeMessageFd();
  pid_t pid() const { return pid_; }

  // Waits until the process has exited or the deadline passes. True when it exited; status
  // is waitpid's.
  bool waitExit(std::chrono::steady_clock::time_point deadline, int& status);
  // SIGKILL and reap.
  int kill();
  bool running() const { return pid_ > 0; }

  // "exited with status 21", "was killed by signal 11".
  static std::string describeStatus(int status);

 private:
  pid_t pid_ = -1;
  int command_fd_ = -1;
  int message_fd_ = -1;
};

// The last lines of a text file (for start-up errors).
std::string tailOfFile(const std::string& path, std::size_t max_lines);

}  // namespace runtime::chromium
