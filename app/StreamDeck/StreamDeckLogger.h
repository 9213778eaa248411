#pragma once

#include <memory>
#include <optional>
#include <source_location>
#include <string>

// What the Stream Deck bridge needs of the application's logger: one call with a level, a set
// of destinations and the caller's location. The application installs an adapter to its
// process-wide logger with setShared(); tests give the connection a recording logger.
class StreamDeckLogger {
 public:
  enum class Level { debug, info, defaultLevel, error, fault };

  // Destinations, a bit set: the system log, the log file, crash reporting. The default set
  // also carries bit 16, which no destination reads.
  struct Targets {
    static constexpr unsigned systemLog = 2;
    static constexpr unsigned logFile = 4;
    static constexpr unsigned cloud = 8;
    static constexpr unsigned all = systemLog | logFile | cloud;  // 14
    static constexpr unsigned defaultTargets = 30;
  };

  // One call as the caller made it. A missing location is the logger's to derive from the
  // caller's file.
  struct Entry {
    std::string message;
    Level level = Level::info;
    unsigned targets = Targets::defaultTargets;
    std::optional<std::string> location;
    std::string file;
    std::string function;
    unsigned line = 0;
  };

  virtual ~StreamDeckLogger() = default;

  // Returns at once; never fails.
  void logMessage(std::string message, Level level, unsigned targets = Targets::defaultTargets,
                  std::optional<std::string> location = std::nullopt,
                  std::source_location caller = std::source_location::current());

  // The logger that connections use unless given another. Until the application installs
  // one, lines go to standard error.
  static std::shared_ptr<StreamDeckLogger> shared();
  // Installs `logger` (null restores the standard-error logger).
  static void setShared(std::shared_ptr<StreamDeckLogger> logger);

 protected:
  virtual void write(Entry entry) = 0;
};

const char* toString(StreamDeckLogger::Level level);
