#pragma once

// The platform variant of the external pump: the application loop is the process's main loop
// (platform::concurrency::MainLoop::main()); requests reach the owner thread as posted tasks
// and the pending timer is a one-shot timer on the environment's clock.

#include <memory>
#include <optional>

#include "browser/MainMessageLoopExternalPump.h"
#include "platform/concurrency/Timer.h"

namespace client {

class MainMessageLoopExternalPumpMac : public MainMessageLoopExternalPump {
 public:
  explicit MainMessageLoopExternalPumpMac(Environment environment);
  ~MainMessageLoopExternalPumpMac() override;

  // Runs the application loop until Quit(), then kills the timer and drains: ten times one
  // ready handler of the loop, one run of the runtime's work and a pause of 50 ms.
  int Run() override;
  void Quit() override;

  void OnScheduleMessagePumpWork(std::int64_t delay_ms) override;
  bool IsTimerPending() override;

 protected:
  void SetTimer(std::int64_t delay_ms) override;
  void KillTimer() override;
  void DoMessageLoopWork() override;

 private:
  // Holds a plain pointer to the pump for the tasks queued on the owner thread; the pump clears
  // it when it goes, so a request still queued then does nothing.
  class EventHandler {
   public:
    explicit EventHandler(MainMessageLoopExternalPumpMac* pump) : pump_(pump) {}
    void scheduleWork(std::int32_t delay_ms);
    void timerTimeout();
    void detach() { pump_ = nullptr; }

   private:
    MainMessageLoopExternalPumpMac* pump_;
  };

  Environment environment_;
  std::optional<platform::concurrency::Timer> timer_;
  std::shared_ptr<EventHandler> event_handler_;
};

}  // namespace client
