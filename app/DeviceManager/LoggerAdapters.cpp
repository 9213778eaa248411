/*
 * Forwards what the camera host and the Stream Deck bridge log to the application's Logger,
 * through two adapters that installLoggerAdapters sets as those loggers' shared instances.
 */
#include "app/DeviceManager/LoggerAdapters.h"

#include "app/Logger/Logger.h"
#include "app/StreamDeck/StreamDeckLogger.h"
#include "packages/CameraExtension/CameraExtensionHost/HostLogger.h"

namespace {

class HostLoggerAdapter final : public CameraExtensionHost::HostLogger {
 protected:
  void write(Entry entry) override {
    CallSite site(entry.file, entry.function, entry.line);
    // The error decides the route: with one, the entry goes out with its messagePrefix and its
    // message is not passed on; without one, the message is moved out and the prefix is dropped.
    if (entry.error) {
      Logger().logError(entry.error, entry.messagePrefix, entry.level, LoggerTargets(entry.targets), entry.location,
                        site);
    } else {
      Logger().logMessage(std::move(entry.message), entry.level, LoggerTargets(entry.targets), entry.location, site);
    }
  }
};

LogLevel logLevel(StreamDeckLogger::Level level) {
  switch (level) {
    case StreamDeckLogger::Level::debug:
      return LogLevel::debug;
    case StreamDeckLogger::Level::info:
      return LogLevel::info;
    case StreamDeckLogger::Level::defaultLevel:
      return LogLevel::notice;
    case StreamDeckLogger::Level::error:
      return LogLevel::error;
    case StreamDeckLogger::Level::fault:
      return LogLevel::fault;
  }
  // Reached only by a value outside the enumerators, which is then logged as notice, the same as
  // defaultLevel.
  return LogLevel::notice;
}

class StreamDeckLoggerAdapter final : public StreamDeckLogger {
 protected:
  void write(Entry entry) override {
    // The call site is rebuilt from the entry so that the log line points at the code that logged,
    // not at this adapter.
    Logger().logMessage(std::move(entry.message), logLevel(entry.level), LoggerTargets(entry.targets), entry.location,
                        CallSite(entry.file, entry.function, entry.line));
  }
};

}  // namespace

void installLoggerAdapters() {
  StreamDeckLogger::setShared(std::make_shared<StreamDeckLoggerAdapter>());
  CameraExtensionHost::HostLogger::setShared(std::make_shared<HostLoggerAdapter>());
}
