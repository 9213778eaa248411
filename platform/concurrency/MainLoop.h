#pragma once

#include "platform/concurrency/Executor.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

namespace platform::concurrency {

// The loop of one thread: posted tasks run in FIFO order, one at a time. In production the
// process's main thread runs MainLoop::main() with run() until quit(); tests pump a loop by
// hand with runOne() and runUntilIdle(), so ordering is deterministic.
//
// A loop belongs to the thread that created it (or last ran or pumped it); post() may be
// called from any thread.
class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // The process's main loop, created on first use.
  static MainLoop& main();

  Executor executor();
  boost::asio::io_context& context() { return context_; }

  // Queues `task` behind everything already posted. Thread-safe; never runs it inline.
  void post(std::function<void()> task);

  // Runs at most one ready handler without blocking. Returns how many ran (0 or 1).
  std::size_t runOne();

  // Runs ready handlers, including those they post, until none is left; does not wait for
  // timers that are not yet due or for work on other threads. Returns how many ran.
  std::size_t runUntilIdle();

  // Runs handlers, waiting for more, until quit() is called. A quit() that comes before run()
  // makes it return after the handlers posted ahead of the quit.
  void run();

  // Makes run() return once the handlers posted before this call have run. Thread-safe.
  void quit();

  // True on the loop's own thread.
  bool isCurrentThread() const;

 private:
  void claimThread();

  boost::asio::io_context context_;
  std::atomic<std::thread::id> thread_;
};

}  // namespace platform::concurrency
