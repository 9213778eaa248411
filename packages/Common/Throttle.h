#pragma once

#include "packages/Common/ClosedRange.h"
#include "platform/concurrency/Clock.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Common {

// A throttle of values of T: add() returns the value to let through (possibly rewritten) or
// none to suppress it.
template <class T>
class ThrottleProtocol {
 public:
  using Value = T;
  virtual ~ThrottleProtocol() = default;
  virtual std::optional<T> add(const T& value) = 0;
};

using StringThrottleProtocol = ThrottleProtocol<std::string>;

// Limits how often repeated values pass. None of the throttles locks: one owner serialises the
// calls on an instance. "Now" is the wall-clock time of the clock given at construction.
namespace Throttle {

using Count = std::int64_t;

namespace detail {

// `time` plus `seconds`, held at the representable ends instead of overflowing.
inline platform::concurrency::WallTime addingSeconds(platform::concurrency::WallTime time, double seconds) {
  using WallTime = platform::concurrency::WallTime;
  using Rep = WallTime::duration::rep;
  const double ticks = seconds * static_cast<double>(WallTime::period::den) / WallTime::period::num;
  const double base = static_cast<double>(time.time_since_epoch().count());
  const double sum = base + ticks;
  if (std::isnan(sum) || sum >= 9.2e18) return WallTime::max();
  if (sum <= -9.2e18) return WallTime::min();
  return time + WallTime::duration(static_cast<Rep>(ticks));
}

}  // namespace detail

// Throttles every distinct value separately. Each value passes activationCount times freely
// (with the counts 1-activationCount ... 0); after that a window of throttleInterval seconds
// opens at the next occurrence, occurrences inside it are suppressed, and the first occurrence
// after it passes with the number suppressed meanwhile. Every window expiry, of any value,
// multiplies the one interval shared by all values by backoffMultiplier.
template <class T>
class MultipleValues {
 public:
  MultipleValues(double throttleInterval, Count activationCount, double backoffMultiplier,
                 const platform::concurrency::Clock& clock = platform::concurrency::systemClock())
      : throttleInterval_(throttleInterval),
        activationCount_(activationCount),
        backoffMultiplier_(backoffMultiplier),
        clock_(&clock) {}

  // (value, count) when the occurrence passes, none when it is suppressed.
  std::optional<std::pair<T, Count>> add(const T& value) {
    using WallTime = platform::concurrency::WallTime;
    const WallTime now = clock_->wallNow();
    auto found = throttledValues_.find(value);
    const ValueMetadata m = found != throttledValues_.end() ? found->second.incrementingCount()
                                                            : ValueMetadata{1 - activationCount_, WallTime::max()};
    if (m.count <= 0) {
      store(found, value, m);
      return std::pair<T, Count>(value, m.count);
    }
    if (m.intervalEnd < now) {
      throttleInterval_ = backoffMultiplier_ * throttleInterval_;
      store(found, value, ValueMetadata{0, detail::addingSeconds(now, throttleInterval_)});
      return std::pair<T, Count>(value, m.count - 1);
    }
    if (m.count == 1) {
      store(found, value, m.updatingIntervalEnd(detail::addingSeconds(now, throttleInterval_)));
      return std::nullopt;
    }
    store(found, value, m);
    return std::nullopt;
  }

  // Without a range: every (value, count), nothing removed. With one: the entries whose count
  // lies in it (bounds included), removed, so that those values start again from their free
  // allowance. The order is unspecified.
  std::vector<std::pair<T, Count>> flushValues(std::optional<ClosedRange<Count>> withCountInRange) {
    std::vector<std::pair<T, Count>> flushed;
    for (auto it = throttledValues_.begin(); it != throttledValues_.end();) {
      const Count count = it->second.count;
      if (!withCountInRange) {
        flushed.emplace_back(it->first, count);
        ++it;
      } else if (withCountInRange->contains(count)) {
        flushed.emplace_back(it->first, count);
        it = throttledValues_.erase(it);
      } else {
        ++it;
      }
    }
    return flushed;
  }

  double throttleInterval() const { return throttleInterval_; }
  Count activationCount() const { return activationCount_; }
  double backoffMultiplier() const { return backoffMultiplier_; }

 private:
  struct ValueMetadata {
    Count count;
    platform::concurrency::WallTime intervalEnd;
    ValueMetadata incrementingCount() const { return {count + 1, intervalEnd}; }
    ValueMetadata updatingIntervalEnd(platform::concurrency::WallTime end) const { return {count, end}; }
  };
  using Map = std::unordered_map<T, ValueMetadata>;

  void store(typename Map::iterator found, const T& value, ValueMetadata m) {
    if (found != throttledValues_.end()) {
      found->second = m;
    } else {
      throttledValues_.emplace(value, m);
    }
  }

  Map throttledValues_;
  double throttleInterval_;
  Count activationCount_;
  double backoffMultiplier_;
  const platform::concurrency::Clock* clock_;
};

// Throttles one value (one free occurrence, a constant window) and passes every other value
// unchanged. A passing throttled value is rewritten by the handler, which receives the number
// of occurrences suppressed before it (0 also).
template <class T>
class FilteredValue : public ThrottleProtocol<T> {
 public:
  using Handler = std::function<T(const T& value, Count count)>;

  FilteredValue(T throttledValue, double throttleInterval, Handler throttledValueHandler,
                const platform::concurrency::Clock& clock = platform::concurrency::systemClock())
      : throttle_(throttleInterval, 1, 1.0, clock),
        throttledValue_(std::move(throttledValue)),
        throttledValueHandler_(std::move(throttledValueHandler)) {}

  std::optional<T> add(const T& value) override {
    if (!(value == throttledValue_)) return value;
    auto passed = throttle_.add(value);
    if (!passed) return std::nullopt;
    return throttledValueHandler_(passed->first, passed->second);
  }

  const T& throttledValue() const { return throttledValue_; }

 protected:
  MultipleValues<T> throttle_;
  T throttledValue_;
  Handler throttledValueHandler_;
};

// Throttles, under one shared count, every text that contains a substring; other texts pass
// unchanged. A passing text is rewritten by the handler, which receives the text that arrived
// (not the substring) and the number suppressed before it.
class StringContainingSubstring : public FilteredValue<std::string> {
 public:
  StringContainingSubstring(std::string throttledValue, double throttleInterval, Handler throttledValueHandler,
                            const platform::concurrency::Clock& clock = platform::concurrency::systemClock())
      : FilteredValue(std::move(throttledValue), throttleInterval, std::move(throttledValueHandler), clock) {}

  std::optional<std::string> add(const std::string& value) override {
    if (value.find(throttledValue_) == std::string::npos) return value;
    auto passed = throttle_.add(throttledValue_);
    if (!passed) return std::nullopt;
    return throttledValueHandler_(value, passed->second);
  }
};

// Lets every text through unchanged.
struct Passthrough final : StringThrottleProtocol {
  std::optional<std::string> add(const std::string& value) override { return value; }
};

}  // namespace Throttle

}  // namespace Common
