#include "app/Analytics/AnalyticsClient.h"

#include "app/Logger/Logger.h"
#include "platform/concurrency/Spawn.h"
#include "platform/foundation/UrlSession.h"
#include "platform/foundation/Uuid.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <cstdlib>
#include <stdexcept>

namespace {

using platform::concurrency::Task;

std::string newAnonymousID() { return platform::foundation::Uuid::random().string(); }

}  // namespace

// ---- ProductAnalyticsClient ----

ProductAnalyticsClient::ProductAnalyticsClient(bool on, Options options)
    : on_(on), options_(std::move(options)), distinctID_(newAnonymousID()) {}

std::shared_ptr<ProductAnalyticsClient> ProductAnalyticsClient::make(Options options) {
  // The upload later dereferences the endpoint without a check, so a client that is on must not
  // exist without one.
  if (!options.endpoint) throw std::invalid_argument("ProductAnalyticsClient needs an endpoint");
  if (!isValidAnalyticsToken(options.token)) throw std::invalid_argument("ProductAnalyticsClient needs a valid token");
  if (options.flushInterval <= std::chrono::milliseconds::zero())
    throw std::invalid_argument("ProductAnalyticsClient needs a positive flush interval");
  if (!options.clock) options.clock = &platform::concurrency::systemClock();
  // The timer is started after construction because weak_from_this yields an empty pointer until a
  // shared_ptr owns the object.
  std::shared_ptr<ProductAnalyticsClient> client(new ProductAnalyticsClient(true, std::move(options)));
  client->startTimer();
  return client;
}

// No timer is started, and track and flush return early, so the missing endpoint is never read.
std::shared_ptr<ProductAnalyticsClient> ProductAnalyticsClient::makeOff() {
  return std::shared_ptr<ProductAnalyticsClient>(new ProductAnalyticsClient(false, Options{}));
}

ProductAnalyticsClient::~ProductAnalyticsClient() = default;

void ProductAnalyticsClient::startTimer() {
  // The client owns the timer and the timer owns this callback; a strong pointer here would form a
  // cycle and the client would never be destroyed.
  std::weak_ptr<ProductAnalyticsClient> weak = weak_from_this();
  timer_ =
      platform::concurrency::Timer::repeating(executor_.executor(), *options_.clock, options_.flushInterval, [weak] {
        if (auto self = weak.lock()) self->flush();
      });
}

std::int64_t ProductAnalyticsClient::nowMilliseconds() const {
  const auto clock = options_.clock ? options_.clock : &platform::concurrency::systemClock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count();
}

// Events and profile entries share the same bound, and a refused entry of either kind counts as
// dropped.
void ProductAnalyticsClient::enqueue(Entry entry) {
  executor_.assertCurrent();
  if (queue_.size() >= options_.maximumQueuedEvents) {
    ++dropped_;
    return;
  }
  queue_.push_back(std::move(entry));
}

void ProductAnalyticsClient::track(std::string event, boost::json::object properties) {
  if (!on_) return;
  // Taken on the calling thread, so a wait for the executor doesn't shift the event's time.
  const auto time = nowMilliseconds();
  executor_.post(
      [self = shared_from_this(), event = std::move(event), properties = std::move(properties), time]() mutable {
        Entry entry;
        entry.event = std::move(event);
        // Copied into the entry when this task runs, so a later identify or reset leaves queued
        // events under their old identifier.
        entry.distinctID = self->distinctID_;
        entry.timeMilliseconds = time;
        // Made once per entry, not per upload: a batch sent again after a failure carries the same
        // insert_id values.
        entry.insertID = platform::foundation::Uuid::random().string();
        entry.properties = std::move(properties);
        self->enqueue(std::move(entry));
      });
}

void ProductAnalyticsClient::identify(std::string distinctID, bool usePeople) {
  const auto time = nowMilliseconds();
  executor_.post([self = shared_from_this(), distinctID = std::move(distinctID), usePeople, time]() mutable {
    // A copy, because the profile entry below still needs the string. The identifier changes even
    // when the client is off; only the profile entry depends on the client being on.
    self->distinctID_ = distinctID;
    if (!self->on_ || !usePeople) return;
    Entry entry;
    entry.isProfile = true;
    entry.distinctID = std::move(distinctID);
    entry.timeMilliseconds = time;
    self->enqueue(std::move(entry));
  });
}

void ProductAnalyticsClient::reset(std::function<void()> completion) {
  executor_.post([self = shared_from_this(), completion = std::move(completion)] {
    // The completion runs on the executor after this assignment, so events tracked from it get the
    // new identifier.
    self->distinctID_ = newAnonymousID();
    if (completion) completion();
  });
}

void ProductAnalyticsClient::flush() {
  if (!on_) return;
  // The client is passed as a parameter rather than captured: a coroutine's frame keeps its
  // parameters, while captures live in the lambda object, which can be gone when the coroutine
  // resumes.
  platform::concurrency::spawn(
      executor_.executor(),
      // A coroutine of its own, so that the client lives until its flush has ended.
      [](std::shared_ptr<ProductAnalyticsClient> client) -> Task<void> { co_await client->isolatedFlush(); },
      shared_from_this());
}

// Splits the entries into two arrays, each in queue order: event A, profile P, event B gives
// events [A, B] and profiles [P]. Both arrays are present even when empty.
std::string ProductAnalyticsClient::batch(const std::deque<Entry>& entries) const {
  boost::json::array events;
  boost::json::array profiles;
  for (const auto& entry : entries) {
    if (entry.isProfile) {
      profiles.push_back(boost::json::object{{"distinct_id", entry.distinctID}, {"time", entry.timeMilliseconds}});
    } else {
      events.push_back(boost::json::object{{"event", entry.event},
                                           {"distinct_id", entry.distinctID},
                                           {"time", entry.timeMilliseconds},
                                           {"insert_id", entry.insertID},
                                           {"properties", entry.properties}});
    }
  }
  return boost::json::serialize(
      boost::json::object{{"token", options_.token}, {"events", std::move(events)}, {"profiles", std::move(profiles)}});
}

Task<void> ProductAnalyticsClient::isolatedFlush() {
  executor_.assertCurrent();
  if (uploading_) {
    // The upload that runs sends what was queued before it; this flush follows it.
    flushRequested_ = true;
    co_return;
  }
  auto session = options_.session ? options_.session : &platform::foundation::UrlSession::shared();
  do {
    flushRequested_ = false;
    // Reported before the check for an empty queue, and the counter restarts, so each loss is
    // logged once.
    if (dropped_ > 0) {
      Logger().logMessage("Product analytics dropped " + std::to_string(dropped_) +
                              " events: the queue holds at most " + std::to_string(options_.maximumQueuedEvents) + ".",
                          LogLevel::error, LoggerTargets::systemLog | LoggerTargets::logFile);
      dropped_ = 0;
    }
    if (queue_.empty()) break;
    std::deque<Entry> sending;
    // Leaves the queue empty, so entries that arrive while the upload is awaited collect there,
    // apart from the batch.
    sending.swap(queue_);
    platform::foundation::UrlRequest request(*options_.endpoint);
    request.method = "POST";
    request.headerFields = {{"Content-Type", "application/json"}};
    request.body = batch(sending);
    // Set before the await, during which the executor can run other work; a flush that starts then
    // sees the flag and only leaves a request.
    uploading_ = true;
    std::string failure;
    try {
      const auto response = co_await session->data(std::move(request));
      if (response.statusCode < 200 || response.statusCode > 299)
        failure = "the endpoint answered with status " + std::to_string(response.statusCode);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    uploading_ = false;
    if (!failure.empty()) {
      // The batch goes back ahead of what came meanwhile; beyond the bound the newest go.
      const std::size_t kept = sending.size();
      for (auto& entry : queue_) sending.push_back(std::move(entry));
      // The batch came from the bounded queue, so it fits by itself and only newer entries are
      // removed. With a bound of 10,000, a failed batch of 9,990 and 20 newer entries make 10,010,
      // so the last 10 are dropped and counted for the next flush's log line.
      while (sending.size() > options_.maximumQueuedEvents) {
        sending.pop_back();
        ++dropped_;
      }
      queue_ = std::move(sending);
      Logger().logMessage("Product analytics upload failed: " + failure + ". " + std::to_string(kept) +
                              " events are kept for the next upload.",
                          LogLevel::info, LoggerTargets::systemLog | LoggerTargets::logFile);
      // Ends the loop even if another flush was requested, so an unreachable endpoint isn't tried
      // again at once; the entries wait for the next timer tick or flush call.
      break;
    }
  } while (flushRequested_);
  flushRequested_ = false;
  // Waiters are released after a failed upload too: they wait for the end of activity, not for
  // delivery. The list is emptied before any of them is resolved.
  auto waiters = std::move(flushWaiters_);
  flushWaiters_.clear();
  for (auto& waiter : waiters) waiter.resolve();
}

// Returns false when no flush is active, since nothing would then resolve the promise. The check
// and the insertion run on the executor with no suspension between them, so a flush can't end
// unnoticed in between.
Task<bool> ProductAnalyticsClient::addFlushWaiter(platform::concurrency::Promise<> waiter) {
  executor_.assertCurrent();
  if (!uploading_ && !flushRequested_) co_return false;
  flushWaiters_.push_back(std::move(waiter));
  co_return true;
}

Task<void> ProductAnalyticsClient::waitUntilFlushed() {
  // Keeps the client alive across both awaits, even if the caller lets go of it.
  auto self = shared_from_this();
  platform::concurrency::Promise<> done;
  const bool busy = co_await platform::concurrency::onExecutor(self->executor(), self->addFlushWaiter(done));
  if (busy) co_await done.wait();
}

Task<std::size_t> ProductAnalyticsClient::queuedEventCount() {
  // Callers must hop to the executor first, as waitUntilFlushed does with onExecutor.
  executor_.assertCurrent();
  co_return queue_.size();
}

Task<std::string> ProductAnalyticsClient::distinctID() {
  executor_.assertCurrent();
  co_return distinctID_;
}

// ---- RecordingAnalyticsClient ----

RecordingAnalyticsClient::RecordingAnalyticsClient() : distinctID_(newAnonymousID()) {}

void RecordingAnalyticsClient::track(std::string event, boost::json::object properties) {
  std::lock_guard lock(mutex_);
  tracked_.push_back({std::move(event), std::move(properties), distinctID_});
}

void RecordingAnalyticsClient::identify(std::string distinctID, bool usePeople) {
  std::lock_guard lock(mutex_);
  distinctID_ = distinctID;
  identified_.push_back({std::move(distinctID), usePeople});
}

void RecordingAnalyticsClient::reset(std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    ++resets_;
    distinctID_ = newAnonymousID();
    // The identifier has already changed and the reset is counted; holding delays only the
    // completion.
    if (holdsResets_) {
      heldResets_.push_back(std::move(completion));
      return;
    }
  }
  // Run after the lock is released, because the completion may call back into this client and the
  // mutex isn't recursive.
  if (completion) completion();
}

void RecordingAnalyticsClient::flush() {
  std::lock_guard lock(mutex_);
  ++flushes_;
}

Task<void> RecordingAnalyticsClient::waitUntilFlushed() {
  platform::concurrency::Promise<> done;
  {
    std::lock_guard lock(mutex_);
    // The check and the parking share one lock, so completeHeldUploads can't slip between them.
    // The lock ends before the await, since the coroutine may resume on another thread and a mutex
    // must be unlocked by the thread that locked it.
    if (!holdsUploads_) co_return;
    heldUploads_.push_back(done);
  }
  co_await done.wait();
}

// Affects later waits only; those already parked stay until completeHeldUploads, even when holding
// is turned off.
void RecordingAnalyticsClient::setHoldsUploads(bool holds) {
  std::lock_guard lock(mutex_);
  holdsUploads_ = holds;
}

std::size_t RecordingAnalyticsClient::heldUploadWaits() const {
  std::lock_guard lock(mutex_);
  return heldUploads_.size();
}

void RecordingAnalyticsClient::completeHeldUploads() {
  std::vector<platform::concurrency::Promise<>> held;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock and resolved outside it, so resumed code can use this client. Waits
    // parked after the swap remain for the next call.
    held.swap(heldUploads_);
  }
  for (auto& promise : held) promise.resolve();
}

std::vector<RecordingAnalyticsClient::Tracked> RecordingAnalyticsClient::tracked() const {
  std::lock_guard lock(mutex_);
  return tracked_;
}

std::vector<RecordingAnalyticsClient::Identified> RecordingAnalyticsClient::identified() const {
  std::lock_guard lock(mutex_);
  return identified_;
}

int RecordingAnalyticsClient::resetCount() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

int RecordingAnalyticsClient::flushCount() const {
  std::lock_guard lock(mutex_);
  return flushes_;
}

std::string RecordingAnalyticsClient::currentDistinctID() const {
  std::lock_guard lock(mutex_);
  return distinctID_;
}

void RecordingAnalyticsClient::setHoldsResets(bool holds) {
  std::lock_guard lock(mutex_);
  holdsResets_ = holds;
}

// Releases one reset per call, oldest first. An empty completion that was held still counts and
// gives true.
bool RecordingAnalyticsClient::completeHeldReset() {
  std::function<void()> completion;
  {
    std::lock_guard lock(mutex_);
    if (heldResets_.empty()) return false;
    completion = std::move(heldResets_.front());
    heldResets_.erase(heldResets_.begin());
  }
  if (completion) completion();
  return true;
}

// ---- Settings ----

std::string_view analyticsTokenSetting(Configuration::Service service) {
  switch (service.value()) {
    case Configuration::Service::development:
      return "VELTO_ANALYTICS_TOKEN_DEVELOPMENT";
    case Configuration::Service::stage:
      return "VELTO_ANALYTICS_TOKEN_STAGE";
    // Production shares the final return with any value not listed, so the function always yields
    // a name.
    case Configuration::Service::production:
      break;
  }
  return "VELTO_ANALYTICS_TOKEN_PRODUCTION";
}

bool isValidAnalyticsToken(std::string_view token) {
  if (token.size() != 32) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::shared_ptr<ProductAnalyticsClient> makeProductAnalyticsClient(std::string& announcement,
                                                                   ProductAnalyticsClient::Options options) {
  // Stays empty when the client turns out to be on.
  announcement.clear();
  // Copied into a string because getenv needs a null-terminated name, which a string_view doesn't
  // promise.
  const std::string tokenSetting(analyticsTokenSetting(Configuration::Service::defaultValue()));
  const char* token = std::getenv(tokenSetting.c_str());
  const char* endpoint = std::getenv(kAnalyticsURLSetting);
  const auto off = [&](std::string reason) {
    announcement = "Product analytics is off: " + reason;
    return ProductAnalyticsClient::makeOff();
  };
  // A variable set to an empty text counts as unset. The token is checked before the endpoint, so
  // with both missing only the token is announced.
  if (!token || !*token) return off("no project token is set (" + tokenSetting + ").");
  if (!isValidAnalyticsToken(token))
    return off("the project token in " + tokenSetting + " is not 32 lower-case hexadecimal digits.");
  if (!endpoint || !*endpoint) return off(std::string("no endpoint is set (") + kAnalyticsURLSetting + ").");
  const auto url = platform::foundation::Url::parse(endpoint);
  if (!url || platform::foundation::UrlSession::refusal(*url))
    return off(std::string("the endpoint in ") + kAnalyticsURLSetting +
               " is not an https address (plain http only to 127.0.0.1 or [::1]).");
  // Replaces any token and endpoint the caller put in the options; the other options pass through,
  // and make still throws for an interval that isn't positive.
  options.token = token;
  options.endpoint = *url;
  return ProductAnalyticsClient::make(std::move(options));
}
