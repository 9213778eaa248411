#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace platform::foundation {

// Runs a program with administrator rights after the user agreed at the system's password
// prompt: the stand-in for a script run "with administrator privileges". It takes the program's
// argument list (the program first) and the prompt, and answers success or an error record of
// the three entries such a run reports. Blocking; main thread in this system.
class PrivilegedRunner {
 public:
  // The error record of a failed run; an entry may be missing.
  struct ErrorInfo {
    std::optional<std::int64_t> number;  // -128: the user dismissed the prompt
    std::optional<std::string> message;
    std::optional<std::string> briefMessage;
  };
  struct Succeeded {};
  // A failed run, with its error record or (none) without one.
  struct Failed {
    std::optional<ErrorInfo> error;
  };
  using Outcome = std::variant<Succeeded, Failed>;

  // The runner cannot be made here (nothing on this system runs programs with administrator
  // rights).
  class Unavailable : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  virtual ~PrivilegedRunner() = default;

  // Throws Unavailable when the run cannot even be attempted.
  virtual Outcome run(const std::vector<std::string>& arguments, const std::string& prompt) = 0;

  // The runner in use: PkexecRunner unless replaced; null goes back to it.
  static std::shared_ptr<PrivilegedRunner> current();
  static void setCurrent(std::shared_ptr<PrivilegedRunner> runner);
};

// Through pkexec (polkit), found on PATH at each run unless a program is given. polkit shows
// its own message for the action and takes none from its caller, so the prompt is not shown.
// Outcome: status 0 succeeds; pkexec's 126 (the user dismissed the dialog) gives number -128;
// any other status gives that number, with the standard error of pkexec and the program
// (trailing line feeds removed) as the message and the brief message. No pkexec: Unavailable.
class PkexecRunner final : public PrivilegedRunner {
 public:
  PkexecRunner() = default;
  explicit PkexecRunner(std::filesystem::path program) : program_(std::move(program)) {}

  Outcome run(const std::vector<std::string>& arguments, const std::string& prompt) override;

 private:
  std::optional<std::filesystem::path> program_;
};

// Installs a runner for a scope and restores the previous one afterwards.
class ScopedPrivilegedRunner {
 public:
  explicit ScopedPrivilegedRunner(std::shared_ptr<PrivilegedRunner> runner);
  ~ScopedPrivilegedRunner();
  ScopedPrivilegedRunner(const ScopedPrivilegedRunner&) = delete;
  ScopedPrivilegedRunner& operator=(const ScopedPrivilegedRunner&) = delete;

 private:
  std::shared_ptr<PrivilegedRunner> previous_;
};

}  // namespace platform::foundation
