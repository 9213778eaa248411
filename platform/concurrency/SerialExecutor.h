#pragma once

#include "platform/concurrency/Executor.h"

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <source_location>

#ifndef VELTO_SEQUENCE_CHECKS
#ifdef NDEBUG
#define VELTO_SEQUENCE_CHECKS 0
#else
#define VELTO_SEQUENCE_CHECKS 1
#endif
#endif

namespace platform::concurrency {

// The pool that runs every serialized object's work (created on first use, one thread per
// core and at least four).
boost::asio::thread_pool& sharedThreadPool();

// The executor of a serialized object: a strand over a thread pool. Its handlers run one at a
// time, in the order posted; two coroutines on it interleave only where one of them awaits.
// Copies refer to the same strand.
class SerialExecutor {
 public:
  SerialExecutor();
  explicit SerialExecutor(boost::asio::thread_pool& pool);

  Executor executor() const { return strand_; }

  // True while the calling thread runs a handler of this executor.
  bool isCurrent() const { return strand_.running_in_this_thread(); }

  // The sequence check of a serialized object: in builds with sequence checks (debug builds,
  // or VELTO_SEQUENCE_CHECKS=1) aborts with the caller's location when not on this executor.
  void assertCurrent(std::source_location where = std::source_location::current()) const {
#if VELTO_SEQUENCE_CHECKS
    if (!isCurrent()) sequenceCheckFailed(where);
#else
    (void)where;
#endif
  }

  // Queues `task` on the strand. Thread-safe; never runs it inline.
  void post(std::function<void()> task) const;

 private:
  [[noreturn]] static void sequenceCheckFailed(const std::source_location& where);

  boost::asio::strand<boost::asio::thread_pool::executor_type> strand_;
};

}  // namespace platform::concurrency
