#pragma once

// The runtime's thread ids as queues on the process's main loop
// (platform::concurrency::MainLoop::main()): each queue's tasks run one per loop turn, in
// posting order. While a task of a thread id other than TID_UI runs, CefCurrentlyOn answers
// for that id and not for TID_UI; elsewhere on the loop's thread only TID_UI is current.
// Delayed tasks wait on a clock. Both backends keep their tasks this way.

#include <array>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Timer.h"
#include "runtime/include/CefTask.h"

namespace runtime {

class TaskQueues {
 public:
  // Makes the main loop if it does not exist yet, so that it belongs to the calling thread.
  // With external_pump, every post asks the browser-process handler for pump work.
  void start(platform::concurrency::Clock& clock, bool external_pump);
  // Drops queued and delayed tasks; later posts are refused.
  void stop();

  bool post(CefThreadId thread, CefRefPtr<CefTask> task, std::int64_t delay_ms);
  bool currentlyOn(CefThreadId thread) const;
  // Runs fn now with CefCurrentlyOn answering for `thread` on the calling thread.
  static void runAs(CefThreadId thread, const std::function<void()>& fn);

 private:
  struct Token {
    bool alive = true;
  };
  void enqueue(CefThreadId thread, CefRefPtr<CefTask> task);
  void runOne(CefThreadId thread);

  platform::concurrency::Clock* clock_ = nullptr;
  bool external_pump_ = false;
  mutable std::mutex mutex_;
  std::shared_ptr<Token> token_;
  std::array<std::deque<CefRefPtr<CefTask>>, kCefThreadIdCount> queues_;
  std::list<platform::concurrency::Timer> timers_;
};

}  // namespace runtime
