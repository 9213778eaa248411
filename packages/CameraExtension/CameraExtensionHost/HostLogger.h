#pragma once

#include "platform/oslog/Logger.h"

#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

namespace CameraExtensionHost {

// What the camera host needs of the application's logger: a line with a level, a set of
// destinations and the caller's location, and an error line ("<prefix>: <localized
// description>"). The application installs an adapter to its process-wide logger with
// setShared(); tests install a recording one. Calls return at once and never fail.
class HostLogger {
 public:
  using Level = platform::oslog::Level;

  // Destinations, a bit set: the system log, the log file, crash reporting. The default set
  // also carries bit 16, which no destination reads.
  struct Targets {
    static constexpr unsigned systemLog = 2;
    static constexpr unsigned logFile = 4;
    static constexpr unsigned cloud = 8;
    static constexpr unsigned all = systemLog | logFile | cloud;
    static constexpr unsigned defaultTargets = 30;
  };

  // One call as the caller made it.
  struct Entry {
    std::string message;
    Level level = Level::notice;
    unsigned targets = Targets::defaultTargets;
    std::optional<std::string> location;
    // The error of logError (null for logMessage) and its prefix.
    std::exception_ptr error;
    std::optional<std::string> messagePrefix;
    std::string file;
    std::string function;
    unsigned line = 0;
  };

  virtual ~HostLogger() = default;

  void logMessage(std::string message, Level level = Level::notice, unsigned targets = Targets::defaultTargets,
                  std::optional<std::string> location = std::nullopt,
                  std::source_location caller = std::source_location::current());
  // The line is the prefix, ": " and the error's localized description (the description alone
  // without a prefix).
  void logError(std::exception_ptr error, std::optional<std::string> messagePrefix = std::nullopt,
                Level level = Level::error, unsigned targets = Targets::defaultTargets,
                std::optional<std::string> location = std::nullopt,
                std::source_location caller = std::source_location::current());

  // The logger of the camera host. Until the application installs one, lines go to standard
  // error.
  static std::shared_ptr<HostLogger> shared();
  // Installs `logger` (null restores the standard-error logger).
  static void setShared(std::shared_ptr<HostLogger> logger);

 protected:
  virtual void write(Entry entry) = 0;
};

}  // namespace CameraExtensionHost
