#pragma once

// The product-analytics client: it keeps the events Analytics tracks, under a distinct
// identifier, and uploads them.
//
// ProductAnalyticsClient queues events in memory (bounded: when the queue is full a new event
// is dropped, and the next flush logs how many were, in one line) and uploads them as one JSON
// batch every flush interval (60 s) on the clock seam and at every full flush, through the
// shell's URL loader (platform/foundation/UrlSession). A batch is one POST of
//
//   {"token": "<project token>",
//    "events": [{"event": "<name>", "distinct_id": "<id>", "time": <ms since 1970>,
//                "insert_id": "<UUID>", "properties": {...}}, ...],
//    "profiles": [{"distinct_id": "<id>", "time": <ms since 1970>}, ...]}
//
// to the endpoint ("profiles": the identifications made with the profile option). Any 2xx answer
// takes the batch; any other answer, or a failure to reach the endpoint, keeps its events (ahead
// of newer ones) for the next flush and logs one line. Nothing is kept across runs.
//
// Settings (environment variables, read when the shared client is made; none is built in): the
// project token of each service environment, VELTO_ANALYTICS_TOKEN_DEVELOPMENT, _STAGE and
// _PRODUCTION (32 lower-case hexadecimal digits), and the endpoint VELTO_ANALYTICS_URL (https, or
// plain http to 127.0.0.1 or [::1]). Without a valid token for the service in force or without a
// valid endpoint the client is off: it takes every call and sends nothing.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "app/Configuration/Configuration.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Promise.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/Timer.h"
#include "platform/foundation/Url.h"

namespace platform::foundation {
class UrlSession;
}

// What Analytics asks of a product-analytics client. Thread-safe; every call returns at once.
class AnalyticsClient {
 public:
  virtual ~AnalyticsClient() = default;

  // Queues the event under the current distinct identifier, stamped with the time of the call.
  virtual void track(std::string event, boost::json::object properties) = 0;
  // Later events carry this distinct identifier; with the profile option the user's profile is
  // kept by the service as well.
  virtual void identify(std::string distinctID, bool usePeople) = 0;
  // A new anonymous distinct identifier for later events (queued ones keep theirs); the
  // completion runs once that is done, on any thread, possibly before reset returns.
  virtual void reset(std::function<void()> completion) = 0;
  // Uploads every queued event.
  virtual void flush() = 0;
  // Completes once no flush is pending or uploading. Any executor.
  virtual platform::concurrency::Task<void> waitUntilFlushed() = 0;
};

// The client that uploads (or, when off, sends nothing).
class ProductAnalyticsClient final : public AnalyticsClient,
                                     public std::enable_shared_from_this<ProductAnalyticsClient> {
 public:
  struct Options {
    std::string token;
    // Required by make().
    std::optional<platform::foundation::Url> endpoint;
    std::chrono::milliseconds flushInterval = std::chrono::seconds(60);
    // The most events the queue holds.
    std::size_t maximumQueuedEvents = 10'000;
    platform::concurrency::Clock* clock = &platform::concurrency::systemClock();
    // Null: the process's shared session.
    platform::foundation::UrlSession* session = nullptr;
  };

  // On: uploads to the endpoint. The flush timer starts at once.
  static std::shared_ptr<ProductAnalyticsClient> make(Options options);
  // Off: takes every call, queues and sends nothing.
  static std::shared_ptr<ProductAnalyticsClient> makeOff();
  ~ProductAnalyticsClient() override;

  bool isOn() const { return on_; }

  void track(std::string event, boost::json::object properties) override;
  void identify(std::string distinctID, bool usePeople) override;
  void reset(std::function<void()> completion) override;
  void flush() override;
  platform::concurrency::Task<void> waitUntilFlushed() override;

  // For tests, on the executor: how many events wait, and the current distinct identifier.
  platform::concurrency::Task<std::size_t> queuedEventCount();
  platform::concurrency::Task<std::string> distinctID();
  platform::concurrency::Executor executor() const { return executor_.executor(); }

 private:
  struct Entry {
    bool isProfile = false;
    std::string event;
    std::string distinctID;
    std::int64_t timeMilliseconds = 0;
    std::string insertID;
    boost::json::object properties;
  };

  ProductAnalyticsClient(bool on, Options options);
  void startTimer();
  void enqueue(Entry entry);
  platform::concurrency::Task<void> isolatedFlush();
  platform::concurrency::Task<bool> addFlushWaiter(platform::concurrency::Promise<> waiter);
  std::string batch(const std::deque<Entry>& entries) const;
  std::int64_t nowMilliseconds() const;

  const bool on_;
  Options options_;
  platform::concurrency::SerialExecutor executor_;
  platform::concurrency::Timer timer_;

  // On the executor.
  std::deque<Entry> queue_;
  std::string distinctID_;
  std::size_t dropped_ = 0;
  bool uploading_ = false;
  bool flushRequested_ = false;
  std::vector<platform::concurrency::Promise<>> flushWaiters_;
};

// Keeps every call, for tests. reset's completion runs at once unless resets are held; a held
// completion runs at completeHeldReset().
class RecordingAnalyticsClient final : public AnalyticsClient {
 public:
  struct Tracked {
    std::string event;
    boost::json::object properties;
    // The distinct identifier in force at the call.
    std::string distinctID;
  };
  struct Identified {
    std::string distinctID;
    bool usePeople = false;
  };

  RecordingAnalyticsClient();

  void track(std::string event, boost::json::object properties) override;
  void identify(std::string distinctID, bool usePeople) override;
  void reset(std::function<void()> completion) override;
  void flush() override;
  platform::concurrency::Task<void> waitUntilFlushed() override;

  std::vector<Tracked> tracked() const;
  std::vector<Identified> identified() const;
  int resetCount() const;
  int flushCount() const;
  std::string currentDistinctID() const;

  void setHoldsResets(bool holds);
  // Runs the completion of the held reset; false when none is held.
  bool completeHeldReset();

  // While held, waitUntilFlushed parks until completeHeldUploads(), as behind a slow upload.
  void setHoldsUploads(bool holds);
  // How many waits are parked.
  std::size_t heldUploadWaits() const;
  void completeHeldUploads();

 private:
  mutable std::mutex mutex_;
  std::vector<Tracked> tracked_;
  std::vector<Identified> identified_;
  int resets_ = 0;
  int flushes_ = 0;
  std::string distinctID_;
  bool holdsResets_ = false;
  std::vector<std::function<void()>> heldResets_;
  bool holdsUploads_ = false;
  std::vector<platform::concurrency::Promise<>> heldUploads_;
};

// The settings.
inline constexpr const char* kAnalyticsURLSetting = "VELTO_ANALYTICS_URL";
// VELTO_ANALYTICS_TOKEN_DEVELOPMENT, _STAGE or _PRODUCTION.
std::string_view analyticsTokenSetting(Configuration::Service service);
// 32 lower-case hexadecimal digits.
bool isValidAnalyticsToken(std::string_view token);

// The client of this process from the settings, for the service in force, with the options'
// interval, clock and session. When the client is off, `announcement` receives the one line that
// says why ("Product analytics is off: " and the reason, naming the setting); the token's value
// never appears in it.
std::shared_ptr<ProductAnalyticsClient> makeProductAnalyticsClient(std::string& announcement,
                                                                   ProductAnalyticsClient::Options options = {});
