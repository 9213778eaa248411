#pragma once

#include "platform/concurrency/Clock.h"

namespace platform::concurrency::detail {

// A wait registered in a ManualClock's deadline queue. The clock calls fire() (outside its
// lock, in deadline order) each time the wait falls due, re-queueing it by period() when that
// is positive; clockGone() when the clock is destroyed with the wait still queued.
class ClockWait {
 public:
  virtual ~ClockWait() = default;
  virtual void fire() = 0;
  virtual void clockGone() = 0;
  virtual Duration period() const { return Duration::zero(); }

 protected:
  // Queues this wait on `clock` for `deadline`; fires it at once (after returning from the
  // clock's lock) when the deadline has already passed.
  static void enqueue(ManualClock& clock, std::shared_ptr<ClockWait> wait, MonoTime deadline);
  // Takes this wait out of the clock's queue, if it is still queued there.
  void dequeue(ManualClock& clock);

 private:
  friend class platform::concurrency::ManualClock;
  // Guarded by the clock's mutex.
  ManualClock* clock_ = nullptr;
  ManualClock::Key key_{};
};

}  // namespace platform::concurrency::detail
