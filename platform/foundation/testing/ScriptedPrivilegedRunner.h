#pragma once

#include "platform/foundation/PrivilegedRunner.h"

#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace platform::foundation::testing {

// A privileged runner for tests: answers each run with the next scripted answer, in order, and
// records what it was given. Unscripted runs fail without an error record.
class ScriptedPrivilegedRunner final : public PrivilegedRunner {
 public:
  // Runs the arguments for real, with this process's rights, and answers as pkexec would
  // for the program's status (0 succeeds; otherwise the status, with standard error as the
  // message and the brief message).
  struct RunUnprivileged {};
  // Throws Unavailable.
  struct Unavailable {};
  using Answer = std::variant<Succeeded, Failed, RunUnprivileged, Unavailable>;

  void expect(Answer answer);

  struct Call {
    std::vector<std::string> arguments;
    std::string prompt;
  };
  std::vector<Call> calls() const;

  Outcome run(const std::vector<std::string>& arguments, const std::string& prompt) override;

  // The answers of a dismissed prompt and of a failure that names a leftover folder.
  static Failed dismissed() { return Failed{ErrorInfo{-128, "User canceled.", "User canceled."}}; }
  static Failed directoryNotEmpty() {
    return Failed{ErrorInfo{1, "mv: cannot move: Directory not empty", "Directory not empty"}};
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Call> calls_;
};

}  // namespace platform::foundation::testing
