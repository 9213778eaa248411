#pragma once

#include "packages/CameraExtension/CameraExtension/BoundedSafeQueue.h"
#include "packages/Common/BaseError.h"
#include "packages/Common/Throttle.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/Timer.h"
#include "platform/coremediaio/ExtensionStream.h"
#include "platform/oslog/Logger.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace CameraExtension {

// Whether a line also goes to the system log.
enum class LogBehavior {
  standard,   // queued and written to the system log (through the throttle)
  queueOnly,  // queued only
};

// Collects the extension's log lines, each stamped "<prefix> <local time> <message>", keeps up to
// 200 of them and delivers them to the application through the source stream's "logg" property:
// pushed every 0.2 s, joined by ">//<", or pulled one at a time by a client write. Every line
// also goes to the system log through the throttle.
class StreamLogger : public std::enable_shared_from_this<StreamLogger> {
 public:
  class Error : public Common::BaseErrorOf<Error> {
   public:
    enum class Case { alreadyStarted = 0 };
    static constexpr Case alreadyStarted = Case::alreadyStarted;
    Error(Case value) : case_(value) {}
    static const std::string& domain() {
      static const std::string name = "CameraExtension.StreamLogger";
      return name;
    }
    int errorCode() const override { return static_cast<int>(case_); }
    std::string errorMessage() const override { return "Logger can't be started because it is already running."; }

   private:
    Case case_;
  };

  // The delivery mode once started.
  enum class State { pushing, initialized, pulled };

  // How start() delivers: pushed to the source stream, or pulled by its clients.
  struct Push {
    platform::coremediaio::ExtensionStreamRef stream;
  };
  struct Pull {};
  using Mode = std::variant<Push, Pull>;

  static constexpr long long kCapacity = 200;
  static constexpr auto kFirstPush = std::chrono::milliseconds(500);
  static constexpr auto kPushInterval = std::chrono::milliseconds(200);
  static constexpr const char* kLoggingQueueLabel = "app.velto.cameraExtension.device.source.logging";

  // Without a throttle every line passes; without a logger nothing goes to the system log. Time
  // stamps and the push timer follow `clock`.
  static std::shared_ptr<StreamLogger> make(std::optional<std::string> messagePrefix,
                                            std::shared_ptr<Common::StringThrottleProtocol> throttle,
                                            std::optional<platform::oslog::Logger> logger,
                                            platform::concurrency::Clock& clock = platform::concurrency::systemClock());
  ~StreamLogger();
  StreamLogger(const StreamLogger&) = delete;
  StreamLogger& operator=(const StreamLogger&) = delete;

  // Starts delivery once; a second start throws Error::alreadyStarted. Lines pushed before wait in
  // the queue.
  void start(const Mode& mode);

  // Queues one line; a full queue drops it. Any thread.
  void pushLogEntry(const std::string& message, LogBehavior logBehavior = LogBehavior::standard);

  State state() const;
  BoundedSafeQueue<std::string>& logQueue() { return logQueue_; }
  const std::string& logMessagePrefix() const { return logMessagePrefix_; }

  // The queue that pushes, once started in push mode.
  const platform::concurrency::DispatchQueue* loggingQueue() const;

  // "yyyy-MM-dd HH:mm:ss.SSS" in the local time zone.
  static std::string formatLocalTime(platform::concurrency::WallTime time);

 private:
  StreamLogger(std::optional<std::string> messagePrefix, std::shared_ptr<Common::StringThrottleProtocol> throttle,
               std::optional<platform::oslog::Logger> logger, platform::concurrency::Clock& clock);

  platform::concurrency::Timer makeScheduledLogQueuePullTimer(platform::coremediaio::ExtensionStreamRef stream,
                                                              const platform::concurrency::DispatchQueue& queue);
  void pullLogQueue(platform::coremediaio::ExtensionStream& stream);
  void send(const std::string& logMessage, platform::coremediaio::ExtensionStream& stream);

  struct Pushing {
    platform::coremediaio::ExtensionStreamRef stream;
    std::unique_ptr<platform::concurrency::DispatchQueue> queue;
    platform::concurrency::Timer timer;
  };

  mutable std::mutex stateMutex_;
  State state_ = State::initialized;
  std::optional<Pushing> pushing_;
  const std::string logMessagePrefix_;
  const std::optional<platform::oslog::Logger> systemLogger_;
  BoundedSafeQueue<std::string> logQueue_;
  std::mutex throttleMutex_;
  const std::shared_ptr<Common::StringThrottleProtocol> throttle_;
  platform::concurrency::Clock& clock_;
};

}  // namespace CameraExtension
