#pragma once

// The runtime's log: where LOG() lines and the runtime's own messages go.

#include <mutex>
#include <string>
#include <vector>

#include "runtime/include/CefString.h"
#include "runtime/include/CefTypes.h"

namespace runtime {

class RuntimeLog {
 public:
  static RuntimeLog& get();

  // Follows the settings from CefInitialize; reset() goes back to info level on standard error.
  void configure(const CefString& log_file, cef_log_severity_t severity);
  void reset();

  // The minimum level in the logging macros' numbering (-1 verbose ... 3 fatal, 4 nothing).
  int minLevel() const;

  // Writes one line: "[MMDD/HHMMSS.mmm:SEVERITY:file(line)] text".
  void write(int level, const char* file, int line, const std::string& text);

  // The lines written since the runtime started, the latest 10000 at most (kept for tests).
  std::vector<std::string> lines() const;
  void clearLines();

 private:
  mutable std::mutex mutex_;
  std::string file_;
  int min_level_ = 0;
  std::vector<std::string> lines_;
};

// Writes a runtime message at a level of the macros' numbering, if the level is on.
void logRuntime(int level, const std::string& text);

}  // namespace runtime
