#pragma once

#include "platform/concurrency/Clock.h"

#include <cstdint>

namespace platform::coremediaio {

// A rational time: value / timescale seconds. A time without the valid flag is invalid.
struct Time {
  enum Flags : std::uint32_t { valid = 1 };

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;

  static constexpr Time make(std::int64_t value, std::int32_t timescale) {
    return Time{value, timescale, timescale > 0 ? valid : 0u};
  }
  static constexpr Time invalid() { return Time{}; }
  static constexpr Time zero() { return make(0, 1); }

  constexpr bool isValid() const { return (flags & valid) != 0 && timescale > 0; }
  // Seconds as a double; 0 for an invalid time.
  double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0.0; }
  // Nanoseconds, truncated; 0 for an invalid time.
  std::int64_t nanoseconds() const;

  friend bool operator==(const Time&, const Time&) = default;
};

// The timing of one sample: duration, presentation and decode time.
struct SampleTimingInfo {
  Time duration = Time::invalid();
  Time presentationTimeStamp = Time::invalid();
  Time decodeTimeStamp = Time::invalid();
  friend bool operator==(const SampleTimingInfo&, const SampleTimingInfo&) = default;
};

// The host-time clock: the monotonic time of a concurrency clock, in nanoseconds since that
// clock's epoch (for the system clock, the steady clock's epoch). Frames carry host times in
// these units. Pass the clock so that tests on a ManualClock get exact values.
std::uint64_t hostTimeNanoseconds(const concurrency::Clock& clock = concurrency::systemClock());

// The host-time clock's current time as a Time at timescale 1000000000.
Time hostTimeClockNow(const concurrency::Clock& clock = concurrency::systemClock());

}  // namespace platform::coremediaio
