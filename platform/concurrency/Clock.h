#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::concurrency {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

namespace detail {
class ClockWait;
}

// The source of all time: monotonic time for timers and intervals, wall-clock time for time
// stamps and dates. Production uses systemClock(); tests use a ManualClock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() const = 0;
  virtual WallTime wallNow() const = 0;
};

// The steady and system clocks of the process.
Clock& systemClock();

// A clock that moves only when told to. Monotonic and wall-clock time advance together.
//
// Timers and sleeps on a manual clock register with it; advance() hands every timer that
// falls due to its executor in deadline order (ties in the order the timers were started), a
// repeating timer once for each period that elapsed. They then run when their executor runs
// (for the main loop: when the test pumps it). Asio's own timers need a clock type with a
// static now(), which cannot be injected per object, so timers on a manual clock use this
// queue instead; timers on any other clock wait on a steady timer of the executor.
//
// All members are thread-safe. The clock should outlive the timers started on it; timers
// still pending when it is destroyed never fire.
class ManualClock final : public Clock {
 public:
  // 2024-01-01 00:00:00 UTC.
  static WallTime defaultWallStart();

  explicit ManualClock(WallTime wallStart = defaultWallStart());
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  MonoTime now() const override;
  WallTime wallNow() const override;

  // Moves both times forward by `by` (never backwards: a negative step throws
  // std::invalid_argument) and hands due timers to their executors.
  void advance(Duration by);

  // Sets the wall-clock time alone (a user changing the date); monotonic time is untouched.
  void setWallTime(WallTime wall);

  // How many timers and sleeps are waiting on this clock.
  std::size_t pendingCount() const;

 private:
  friend class detail::ClockWait;
  using Key = std::pair<MonoTime, std::uint64_t>;

  void add(std::shared_ptr<detail::ClockWait> wait, MonoTime deadline);
  void remove(detail::ClockWait& wait);
  std::vector<std::shared_ptr<detail::ClockWait>> takeDue(MonoTime until);

  mutable std::mutex mutex_;
  MonoTime mono_;
  WallTime wall_;
  std::uint64_t sequence_ = 0;
  std::map<Key, std::shared_ptr<detail::ClockWait>> waits_;
};

}  // namespace platform::concurrency
