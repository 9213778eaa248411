#pragma once

#include <string>

// The way in for the browser host's native code: it hands each page console line here, and the
// line goes to the application's process-wide logger with the location "WebConsole". The bytes
// are taken as UTF-8 text. Any thread; returns at once.
struct LoggerTrampoline {
  static void logInfoMessage(const std::string& message);
  static void logErrorMessage(const std::string& message);
};
