#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/Logger/EvictingThrottle.h"

namespace {

using Common::Throttle::Count;
using platform::concurrency::ManualClock;
using namespace std::chrono_literals;

using Result = std::optional<std::pair<std::string, Count>>;

// While every value comes back within the interval, nothing is forgotten, and the results are
// those of one MultipleValues holding all values, window expiries and back-off included.
TEST(EvictingThrottle, AnswersAsTheThrottleWhileValuesStayInUse) {
  struct Case {
    Count activation;
    double backoff;
  };
  for (const Case c : {Case{20, 1.0}, Case{1, 10.0}, Case{3, 2.0}}) {
    SCOPED_TRACE(c.backoff);
    ManualClock clock;
    Common::Throttle::MultipleValues<std::string> reference(60, c.activation, c.backoff, clock);
    EvictingThrottle<std::string> throttle(60, c.activation, c.backoff, clock);
    std::mt19937 random(7);
    const std::vector<std::string> values = {"a", "b", "c"};
    std::vector<platform::concurrency::Duration> lastSeen(values.size(), clock.now().time_since_epoch());
    int passed = 0, expiries = 0;
    for (int step = 0; step < 3000; ++step) {
      clock.advance(std::chrono::milliseconds(random() % 10000));
      std::size_t i = random() % values.size();
      // The value idle longest comes first once it nears the interval.
      for (std::size_t j = 0; j < values.size(); ++j)
        if (clock.now().time_since_epoch() - lastSeen[j] > 30s) i = j;
      lastSeen[i] = clock.now().time_since_epoch();
      const Result expected = reference.add(values[i]);
      ASSERT_EQ(throttle.add(values[i]), expected) << "step " << step;
      if (expected) ++passed;
      if (expected && expected->second > 0) ++expiries;
    }
    EXPECT_EQ(throttle.throttleInterval(), reference.throttleInterval());
    EXPECT_GT(expiries, 2);
    EXPECT_LT(passed, 3000);
  }
}

TEST(EvictingThrottle, AValueBackAfterAQuietIntervalStartsAfresh) {
  ManualClock clock;
  EvictingThrottle<std::string> throttle(60, 20, 1.0, clock);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(throttle.add("line"));
  clock.advance(59s);
  EXPECT_FALSE(throttle.add("line"));  // the 21st inside the interval opens the window
  clock.advance(61s);
  EXPECT_EQ(throttle.add("line"), Result({"line", 1}));  // one held back: remembered meanwhile

  clock.advance(60s);  // quiet for an interval with nothing held back
  EXPECT_EQ(throttle.add("line"), Result({"line", -19}));
  EXPECT_EQ(throttle.size(), 1u);
}

TEST(EvictingThrottle, ValuesWithSuppressedOccurrencesAreKeptUntilFlushed) {
  ManualClock clock;
  EvictingThrottle<std::string> throttle(60, 1, 10.0, clock);
  throttle.add("error");
  EXPECT_FALSE(throttle.add("error"));
  EXPECT_FALSE(throttle.add("error"));
  clock.advance(24h);
  throttle.add("other");  // sweeps the idle values
  EXPECT_EQ(throttle.size(), 2u);
  const auto flushed = throttle.flushValues({1, 1000});
  EXPECT_EQ(flushed, (std::vector<std::pair<std::string, Count>>{{"error", 2}}));
  EXPECT_EQ(throttle.size(), 1u);
}

TEST(EvictingThrottle, MemoryStaysBoundedOnALongRunOfDistinctValues) {
  ManualClock clock;
  EvictingThrottle<std::string> throttle(60, 20, 1.0, clock);
  std::size_t largest = 0;
  for (int i = 0; i < 100000; ++i) {
    clock.advance(100ms);
    throttle.add("12:00:" + std::to_string(i) + " camera frame");
    largest = std::max(largest, throttle.size());
  }
  // Lines of the last two intervals at most (600 a minute), against 100,000 remembered without
  // eviction.
  EXPECT_LE(largest, 1201u);
}

}  // namespace
