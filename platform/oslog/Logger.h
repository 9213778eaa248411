#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::oslog {

// Levels of the system log, lowest first. `notice` is the system's default level.
enum class Level : std::uint8_t { debug = 0, info = 1, notice = 2, error = 3, fault = 4 };

// "debug", "info", "default", "error", "fault".
const char* toString(Level level);

// A system-log handle for one subsystem and category. Lines go to syslog(3), which the journal
// collects, as "[subsystem:category] message" at the matching priority (debug, info, notice,
// err, crit). Cheap to copy; usable from any thread.
class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Writes one line. The message is written as given (a public argument); line breaks are
  // kept as syslog keeps them.
  void log(Level level, std::string_view message) const;
  void debug(std::string_view message) const { log(Level::debug, message); }
  void info(std::string_view message) const { log(Level::info, message); }
  void notice(std::string_view message) const { log(Level::notice, message); }
  void error(std::string_view message) const { log(Level::error, message); }
  void fault(std::string_view message) const { log(Level::fault, message); }

 private:
  std::string subsystem_;
  std::string category_;
};

// One written line, as a capture sees it.
struct Entry {
  std::string subsystem;
  std::string category;
  Level level = Level::notice;
  std::string message;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Records every line written in this process while it exists (for tests). With
// `forwardToSyslog` false, lines written while a capture of that kind exists do not reach
// syslog. Captures may overlap; each sees the lines of its own life.
class Capture {
 public:
  explicit Capture(bool forwardToSyslog = false);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Entry> entries() const;
  // The messages alone, in order.
  std::vector<std::string> messages() const;
  void clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::oslog
