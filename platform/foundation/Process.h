#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::foundation {

// Starting programs: never through a shell unless the program is one, the arguments passed as
// they are. The program sees standard input from /dev/null and none of our descriptors but
// standard output and error. Any thread.
namespace Process {

// Starts the program (a path; it is not looked up on PATH) with the arguments after its own
// name, detached: it runs in a session of its own, outlives this process and is no child of
// ours to reap. Returns its process identifier. Throws std::system_error with the system's
// error when it cannot be started (missing, not executable).
pid_t launchDetached(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// How a program that was waited for ended, and what it wrote.
struct Result {
  // The exit status, or 128 + the signal's number when a signal ended it.
  int terminationStatus = 0;
  bool signalled = false;
  std::string standardOutput;
  std::string standardError;
};

// Runs the program with the arguments and waits until it has ended, collecting its standard
// output and error. `environment` ("NAME=value" entries) replaces ours when given. Throws
// std::system_error when it cannot be started.
Result run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
           const std::optional<std::vector<std::string>>& environment = std::nullopt);

// The first executable of that name in the folders of PATH (the system's default folders when
// PATH is unset or empty); a name with "/" is returned as it is. None when there is none.
std::optional<std::filesystem::path> findExecutable(const std::string& name);

}  // namespace Process

}  // namespace platform::foundation
