/*
 * Drives the analytics client against an HTTP server on the loopback address, with a clock the
 * tests advance by hand. A test tracks events, causes a flush directly or by moving the clock,
 * waits until the batch reaches the endpoint and then settles the client before it judges the
 * queue or the log. The settle is needed because a batch is recorded before the client has seen
 * the reply to it. The server's handler and the test share the recorded batches under one mutex.
 * The later tests build the client from environment variables and check which token it sends, or
 * the announcement of why it is off.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <boost/json/parse.hpp>

#include "app/Analytics/tests/AnalyticsFixture.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/testing/LoopbackServer.h"

namespace {

using namespace std::chrono_literals;
using platform::concurrency::runBlocking;

// Both tokens have the form the settings accept, 32 lower-case hexadecimal digits. They differ so
// that the token in a batch shows which variable it came from.
constexpr const char* kProductionToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kStageToken = "fedcba9876543210fedcba9876543210";

// The analytics endpoint: keeps every batch; answers each with the next scripted status (200
// once the script is used up).
class Endpoint {
 public:
  Endpoint() {
    // httplib runs handlers on its own threads, so what is recorded here is guarded by the mutex.
    // Body and content type are appended together: the same index in both lists means the same
    // request.
    server_.server().Post("/track", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      batches_.push_back(boost::json::parse(request.body).as_object());
      contentTypes_.push_back(request.get_header_value("Content-Type"));
      int status = 200;
      // Each request takes one status from the front. After answerNext({503}) the first upload
      // gets 503, and the second finds the list empty and gets 200.
      if (!statuses_.empty()) {
        status = statuses_.front();
        statuses_.erase(statuses_.begin());
      }
      response.status = status;
      response.set_content("1", "text/plain");
      // The response goes out after the handler returns, so a test woken here may run before the
      // client knows the status.
      changed_.notify_all();
    });
    server_.start();
  }

  std::string url() const { return server_.origin() + "/track"; }

  // Replaces what is left of an earlier script instead of adding to it.
  void answerNext(std::vector<int> statuses) {
    std::lock_guard lock(mutex_);
    statuses_ = std::move(statuses);
  }

  // Waits (10 s at most) until `count` batches have arrived.
  std::vector<boost::json::object> waitForBatches(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate covers a batch that came before the wait began as well as spurious wake-ups. A
    // timeout is not reported: the batches so far are returned, so callers assert the size before
    // they index.
    changed_.wait_for(lock, 10s, [&] { return batches_.size() >= count; });
    return batches_;
  }

  std::vector<boost::json::object> batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::vector<std::string> contentTypes() {
    std::lock_guard lock(mutex_);
    return contentTypes_;
  }

 private:
  platform::foundation::testing::LoopbackServer server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<boost::json::object> batches_;
  std::vector<std::string> contentTypes_;
  std::vector<int> statuses_;
};

// Keeps the order of the batch, so that tests can compare it with the order of tracking. A missing
// key makes at() throw, which fails the test.
std::vector<std::string> eventNames(const boost::json::object& batch) {
  std::vector<std::string> names;
  for (const auto& event : batch.at("events").as_array()) names.emplace_back(event.at("event").as_string());
  return names;
}

class AnalyticsClientTest : public AnalyticsFixture {
 protected:
  // Lets go of the client before the base class takes the test's logger away.
  void TearDown() override {
    client.reset();
    AnalyticsFixture::TearDown();
  }

  // The result is also kept in the member, because settleClient and queued work on that. The
  // options hold the clock by address, so the clock must outlive the client.
  std::shared_ptr<ProductAnalyticsClient> makeClient(std::size_t capacity = 10'000) {
    ProductAnalyticsClient::Options options;
    options.token = kProductionToken;
    options.endpoint = platform::foundation::Url::parse(endpoint.url());
    options.clock = &clock;
    options.maximumQueuedEvents = capacity;
    client = ProductAnalyticsClient::make(options);
    return client;
  }

  // The timer's flush, if one fell due, has started (or ended) and every upload has ended.
  void settleClient() {
    // The order matters: the first wait covers an upload already running, the trips through the
    // client's executor let a due flush begin, and the last wait covers the upload which that
    // flush started. With one wait alone, a test could look at the endpoint too early.
    runBlocking(other.executor(), client->waitUntilFlushed());
    // The counts are discarded; the calls serve only to pass through the client's executor.
    for (int i = 0; i < 2; ++i) (void)runBlocking(client->executor(), client->queuedEventCount());
    runBlocking(other.executor(), client->waitUntilFlushed());
  }

  // Call settleClient first where an upload may be running, since its outcome decides whether its
  // events stay in the queue.
  std::size_t queued() { return runBlocking(client->executor(), client->queuedEventCount()); }

  Endpoint endpoint;
  std::shared_ptr<ProductAnalyticsClient> client;
  platform::concurrency::SerialExecutor other;
};

// At 59 s nothing may be sent; one more second makes 60 and both events go in one batch. The timer
// then has to keep running: at 120 s it finds an empty queue, and at 180 s it sends "c" alone.
TEST_F(AnalyticsClientTest, OneBatchEverySixtySecondsOfTheClock) {
  makeClient();
  client->track("a", {{"k", "v"}});
  client->track("b", {});
  clock.advance(59s);
  // Without this, the check for no batches could pass merely because a premature flush had not
  // reached the endpoint yet.
  settleClient();
  EXPECT_TRUE(endpoint.batches().empty());

  clock.advance(1s);
  auto batches = endpoint.waitForBatches(1);
  settleClient();
  ASSERT_EQ(batches.size(), 1u);
  const auto& batch = batches[0];
  EXPECT_EQ(batch.at("token"), kProductionToken);
  EXPECT_EQ(eventNames(batch), (std::vector<std::string>{"a", "b"}));
  const auto& first = batch.at("events").as_array()[0].as_object();
  EXPECT_EQ(first.at("properties").as_object().at("k"), "v");
  // Both events were tracked before the first advance. A time taken at the flush would be 60 s
  // later, 1704067260000.
  EXPECT_EQ(first.at("time"), 1704067200000) << "the clock's wall time when tracked, in ms";
  // 36 characters is the length of a UUID as text: 32 digits and four hyphens.
  EXPECT_EQ(first.at("distinct_id").as_string().size(), 36u);
  EXPECT_EQ(endpoint.contentTypes()[0], "application/json");
  EXPECT_EQ(queued(), 0u);

  clock.advance(60s);
  settleClient();
  EXPECT_EQ(endpoint.batches().size(), 1u) << "an empty queue sends nothing";

  client->track("c", {});
  clock.advance(60s);
  batches = endpoint.waitForBatches(2);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(eventNames(batches[1]), (std::vector<std::string>{"c"}));
}

TEST_F(AnalyticsClientTest, AFailedUploadKeepsItsEventsForTheNextFlush) {
  makeClient();
  endpoint.answerNext({503});
  client->track("a", {});
  client->track("b", {});
  client->flush();
  auto batches = endpoint.waitForBatches(1);
  // The batch has arrived, but the events count as kept only once the client has handled the 503.
  settleClient();
  EXPECT_EQ(queued(), 2u);
  client->track("c", {});
  client->flush();
  batches = endpoint.waitForBatches(2);
  settleClient();
  ASSERT_EQ(batches.size(), 2u);
  // The kept events stay ahead of the new one, so the second batch holds "a" and "b" again,
  // followed by "c".
  EXPECT_EQ(eventNames(batches[1]), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(batches[1].at("events").as_array()[0].at("insert_id"),
            batches[0].at("events").as_array()[0].at("insert_id"))
      << "the same event, not a new one";
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(logLinesWith("Product analytics upload failed: the endpoint answered with status 503. 2 events are kept "
                         "for the next upload.")
                .size(),
            1u);
}

TEST_F(AnalyticsClientTest, AnEndpointThatCannotBeReachedKeepsTheEventsToo) {
  ProductAnalyticsClient::Options options;
  options.token = kProductionToken;
  // Nothing is expected to listen on port 1, so the connection itself fails and there is no
  // status. The log check below therefore uses just the start of the line.
  options.endpoint = platform::foundation::Url::parse("http://127.0.0.1:1/track");
  options.clock = &clock;
  client = ProductAnalyticsClient::make(options);
  client->track("a", {});
  client->flush();
  settleClient();
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(logLinesWith("Product analytics upload failed:").size(), 1u);
}

TEST_F(AnalyticsClientTest, AFullQueueDropsNewEventsAndCountsThemInOneLine) {
  // With room for two, "a" and "b" stay and "c" and "d" are dropped, so the oldest events win. The
  // second log check uses a shorter text to show that no other line about drops was written.
  makeClient(2);
  for (const char* name : {"a", "b", "c", "d"}) client->track(name, {});
  client->flush();
  const auto batches = endpoint.waitForBatches(1);
  settleClient();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(eventNames(batches[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(logLinesWith("Product analytics dropped 2 events: the queue holds at most 2.").size(), 1u);
  EXPECT_EQ(logLinesWith("Product analytics dropped").size(), 1u);
}

TEST_F(AnalyticsClientTest, ResetGivesANewAnonymousIdentifierAndQueuedEventsKeepTheOld) {
  makeClient();
  client->identify("u1", true);
  client->track("as_u1", {});
  bool completed = false;
  platform::concurrency::Promise<> done;
  // The callback resolves its own copy of the promise, and the wait below sees it because copies
  // share one state. The flag is set first, so it can be read once the wait returns.
  client->reset([&completed, done]() mutable {
    completed = true;
    done.resolve();
  });
  runBlocking(other.executor(), done.wait());
  EXPECT_TRUE(completed);
  client->track("anonymous", {});
  const auto anonymous = runBlocking(client->executor(), client->distinctID());
  EXPECT_NE(anonymous, "u1");
  client->flush();
  const auto batches = endpoint.waitForBatches(1);
  ASSERT_EQ(batches.size(), 1u);
  const auto& events = batches[0].at("events").as_array();
  // An event keeps the identifier that held when it was tracked. "as_u1" was still queued during
  // the reset, yet it goes out as u1, in the same batch as the event with the new identifier.
  EXPECT_EQ(events[0].at("distinct_id"), "u1");
  EXPECT_EQ(events[1].at("distinct_id").as_string(), anonymous);
  ASSERT_EQ(batches[0].at("profiles").as_array().size(), 1u) << "identified with the profile option";
  EXPECT_EQ(batches[0].at("profiles").as_array()[0].at("distinct_id"), "u1");
}

TEST_F(AnalyticsClientTest, TheShutdownFlushSendsEverythingWithoutTheClock) {
  auto analytics = std::make_shared<Analytics>(makeClient());
  analytics->logEvent("finished_launch");
  analytics->logEvent("finished_load");
  runBlocking(platform::concurrency::MainLoop::main().executor(), analytics->prepareForShutdown());
  runBlocking(other.executor(), analytics->waitForUploads());
  // Read at once and not through waitForBatches, which would hide an upload that was still under
  // way.
  const auto batches = endpoint.batches();
  ASSERT_EQ(batches.size(), 1u) << "uploaded before waitForUploads returned";
  auto names = eventNames(batches[0]);
  // The two logEvent calls start separate operations, so their order in the batch is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"finished_launch", "finished_load"}));
  EXPECT_EQ(batches[0].at("events").as_array()[0].at("properties").at("app"), "velto.macos.corvel");
}

TEST_F(AnalyticsClientTest, AFlushDuringAnUploadFollowsIt) {
  makeClient();
  client->track("a", {});
  client->flush();
  client->track("b", {});
  client->flush();
  runBlocking(other.executor(), client->waitUntilFlushed());
  settleClient();
  std::vector<std::string> sent;
  // Whether "b" shares a batch with "a" depends on timing, so names are gathered over all batches.
  // What must hold is that each event is sent once and in order.
  for (const auto& batch : endpoint.batches())
    for (const auto& name : eventNames(batch)) sent.push_back(name);
  EXPECT_EQ(sent, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(queued(), 0u);
}

// ---- Settings ----

TEST_F(AnalyticsClientTest, TheStageServiceUsesTheStageToken) {
  ::setenv("VELTO_ANALYTICS_TOKEN_PRODUCTION", kProductionToken, 1);
  ::setenv("VELTO_ANALYTICS_TOKEN_STAGE", kStageToken, 1);
  ::setenv("VELTO_ANALYTICS_URL", endpoint.url().c_str(), 1);
  struct Row {
    std::optional<std::string> stored;
    const char* token;
  };
  // Both spellings of stage select the stage token; an unknown value and an absent one fall back
  // to production.
  for (const Row& row : {Row{"stage", kStageToken}, Row{"Stage", kStageToken}, Row{"nonsense", kProductionToken},
                         Row{std::nullopt, kProductionToken}}) {
    auto defaults = platform::foundation::UserDefaults::standard();
    if (row.stored)
      defaults->setString("ServiceConfiguration", *row.stored);
    else
      defaults->removeObjectForKey("ServiceConfiguration");
    std::string announcement;
    ProductAnalyticsClient::Options options;
    options.clock = &clock;
    client = makeProductAnalyticsClient(announcement, options);
    EXPECT_TRUE(client->isOn());
    EXPECT_EQ(announcement, "");
    // The endpoint keeps its batches from row to row. The third row, for example, starts with 2
    // and waits for 3.
    const auto before = endpoint.batches().size();
    client->track("e", {});
    client->flush();
    const auto batches = endpoint.waitForBatches(before + 1);
    ASSERT_EQ(batches.size(), before + 1);
    EXPECT_EQ(batches.back().at("token").as_string(), row.token) << row.stored.value_or("none");
  }
}

TEST_F(AnalyticsClientTest, WithoutValidSettingsTheClientIsOffAndSaysWhy) {
  // The rows hold pointers into this string, so it needs a name that lives as long as they do.
  const std::string url = endpoint.url();
  struct Row {
    const char* token;
    const char* url;
    std::string announcement;
  };
  // Each row spoils one setting and leaves the other valid, so the expected reason is unambiguous.
  // A null pointer leaves the variable unset.
  const Row rows[] = {
      {nullptr, url.c_str(), "Product analytics is off: no project token is set (VELTO_ANALYTICS_TOKEN_PRODUCTION)."},
      {"0123456789ABCDEF0123456789ABCDEF", url.c_str(),
       "Product analytics is off: the project token in VELTO_ANALYTICS_TOKEN_PRODUCTION is not 32 lower-case "
       "hexadecimal digits."},
      {"0123456789abcdef", url.c_str(),
       "Product analytics is off: the project token in VELTO_ANALYTICS_TOKEN_PRODUCTION is not 32 lower-case "
       "hexadecimal digits."},
      {kProductionToken, nullptr, "Product analytics is off: no endpoint is set (VELTO_ANALYTICS_URL)."},
      {kProductionToken, "http://example.com/track",
       "Product analytics is off: the endpoint in VELTO_ANALYTICS_URL is not an https address (plain http only to "
       "127.0.0.1 or [::1])."},
      {kProductionToken, "not an address",
       "Product analytics is off: the endpoint in VELTO_ANALYTICS_URL is not an https address (plain http only to "
       "127.0.0.1 or [::1])."},
  };
  for (const auto& row : rows) {
    // Without this, the row that has no endpoint would still find the URL set by the row before
    // it.
    clearSettings();
    if (row.token) ::setenv("VELTO_ANALYTICS_TOKEN_PRODUCTION", row.token, 1);
    if (row.url) ::setenv("VELTO_ANALYTICS_URL", row.url, 1);
    std::string announcement;
    ProductAnalyticsClient::Options options;
    options.clock = &clock;
    client = makeProductAnalyticsClient(announcement, options);
    EXPECT_FALSE(client->isOn());
    EXPECT_EQ(announcement, row.announcement);
    client->track("e", {});
    client->flush();
    // Two full timer periods, so the timed flush is tried as well as the explicit one.
    clock.advance(120s);
    settleClient();
  }
  EXPECT_TRUE(endpoint.batches().empty()) << "nothing is sent while off";
}

TEST_F(AnalyticsClientTest, TheSharedObjectSaysOnceThatAnalyticsIsOff) {
  ::setenv("VELTO_ANALYTICS_URL", endpoint.url().c_str(), 1);
  // SetUp cleared the settings and only the URL is set here, so the token is what is missing.
  // Fetching the object again, logging an event and shutting down must not repeat the line.
  auto shared = Analytics::shared();
  EXPECT_EQ(Analytics::shared(), shared);
  shared->logEvent("finished_launch");
  settle(*shared);
  runBlocking(platform::concurrency::MainLoop::main().executor(), shared->prepareForShutdown());
  runBlocking(other.executor(), shared->client()->waitUntilFlushed());
  EXPECT_EQ(logLinesWith("Product analytics is off:").size(), 1u);
  EXPECT_EQ(
      logLinesWith("Product analytics is off: no project token is set (VELTO_ANALYTICS_TOKEN_PRODUCTION).").size(), 1u);
  EXPECT_TRUE(endpoint.batches().empty());
}

}  // namespace
