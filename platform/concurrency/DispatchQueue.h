#pragma once

#include "platform/concurrency/Executor.h"
#include "platform/concurrency/SerialExecutor.h"

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace platform::concurrency {

// A serial queue with a label: async() queues work, sync() runs work on the queue and blocks
// the caller until it is done. Work runs one item at a time, in the order queued, on the
// shared thread pool; timers and coroutines can use executor().
//
// sync() from work that is already running on this queue, directly or through a chain of
// sync() calls on other queues, would wait for itself forever: it throws std::logic_error
// instead.
class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label);
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // The process-wide queue with this label: created once, on first use, safely against
  // concurrent first use, and kept for the life of the process.
  static DispatchQueue& shared(const std::string& label);

  const std::string& label() const { return label_; }
  Executor executor() const { return serial_.executor(); }

  // True while the calling thread runs work of this queue.
  bool isCurrent() const;

  // Queues `work`. Thread-safe; never runs it inline.
  void async(std::function<void()> work) const;

  // Runs `work` on the queue, waits for it and returns its result (or rethrows its exception).
  template <class F>
  std::invoke_result_t<F&> sync(F&& work) const {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      runSync([&work] { std::invoke(work); });
    } else {
      std::optional<R> result;
      runSync([&work, &result] { result.emplace(std::invoke(work)); });
      return std::move(*result);
    }
  }

 private:
  void runSync(const std::function<void()>& work) const;

  std::string label_;
  SerialExecutor serial_;
};

}  // namespace platform::concurrency
