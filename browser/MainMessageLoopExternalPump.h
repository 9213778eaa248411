#pragma once

// The external message pump: the application's own run loop runs on the main thread, and the
// pump calls the runtime's work function whenever the runtime asks for it, and at least every
// 33 ms while idle. A second process-wide singleton beside MainMessageLoop::Get().
//
// The platform variant (MainMessageLoopExternalPumpMac) runs the application loop
// (platform::concurrency::MainLoop::main()) and times its work with one-shot timers on a clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "browser/MainMessageLoop.h"
#include "platform/concurrency/Clock.h"

namespace client {

class MainMessageLoopExternalPump : public MainMessageLoopStd {
 public:
  // The longest wait between two runs of the runtime's work (1000 / 30 ms).
  static constexpr std::int64_t kMaxTimerDelay = 1000 / 30;
  // Asks for work at the longest wait unless a timer is already pending.
  static constexpr std::int64_t kTimerDelayPlaceholder = 2147483647;

  // What the pump runs on. Tests give a manual clock, a pause that advances it, and a work
  // function of their own; every member left empty takes the production default.
  struct Environment {
    // Times the pump's timers; null: the system clock.
    platform::concurrency::Clock* clock = nullptr;
    // The pause between two drain passes after the loop stopped; empty: the thread sleeps.
    std::function<void(std::chrono::milliseconds)> pause;
    // The runtime's work; empty: CefDoMessageLoopWork().
    std::function<void()> work;
  };
  // Used by every later Create(); kept until changed.
  static void SetEnvironment(Environment environment);

  // The registered pump, or null (the standard loop runs).
  static MainMessageLoopExternalPump* Get();
  // The platform variant.
  static std::unique_ptr<MainMessageLoopExternalPump> Create();

  ~MainMessageLoopExternalPump() override;

  // The runtime has work after delay_ms (0 or less: at once). Callable from any thread: it
  // only queues the request for the owner thread.
  virtual void OnScheduleMessagePumpWork(std::int64_t delay_ms) = 0;
  virtual bool IsTimerPending() = 0;

 protected:
  MainMessageLoopExternalPump();

  virtual void SetTimer(std::int64_t delay_ms) = 0;
  virtual void KillTimer() = 0;

  // On the owner thread.
  void OnScheduleWork(std::int64_t delay_ms);
  void OnTimerTimeout();
  void DoWork();
  // One call of the runtime's work function.
  virtual void DoMessageLoopWork() = 0;

 private:
  bool is_active_ = false;
  bool reentrancy_detected_ = false;
};

}  // namespace client
