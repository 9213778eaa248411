#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>

namespace qovra {

// Runs at most one task at a time on an executor: a task posted while another is running is
// refused. Each posted task keeps the shared context alive, so the busy flag can be cleared after
// the operation that posted it is gone.
template <typename Executor>
class SingleParallelOperation {
 public:
  struct SharedContext : std::enable_shared_from_this<SharedContext> {
    std::condition_variable condition;
    std::mutex mutex;
    bool busy = false;
  };

  explicit SingleParallelOperation(Executor& executor)
      : executor_(executor), context_(std::make_shared<SharedContext>()) {}

  SingleParallelOperation(const SingleParallelOperation&) = delete;
  SingleParallelOperation& operator=(const SingleParallelOperation&) = delete;

  // Posts the task unless one is running. The task must not throw; whatever it throws anyway is
  // discarded.
  template <typename Task>
  bool Post(Task&& task) {
    std::lock_guard<std::mutex> lock(context_->mutex);
    if (context_->busy) return false;
    std::shared_ptr<SharedContext> context = context_->shared_from_this();
    boost::asio::post(executor_, [context, task = std::forward<Task>(task)]() mutable {
      try {
        task();
      } catch (...) {
      }
      {
        std::lock_guard<std::mutex> lock(context->mutex);
        context->busy = false;
      }
      context->condition.notify_all();
      context.reset();
    });
    context_->busy = true;
    return true;
  }

  // Waits until no task runs.
  void Wait() {
    std::unique_lock<std::mutex> lock(context_->mutex);
    context_->condition.wait(lock, [this] { return !context_->busy; });
  }

  // True when no task runs by the deadline `timeout_ms` from now.
  bool WaitFor(int64_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(context_->mutex);
    while (context_->busy) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      context_->condition.wait_until(lock, deadline);
    }
    return !context_->busy;
  }

  bool Busy() const {
    std::lock_guard<std::mutex> lock(context_->mutex);
    return context_->busy;
  }

 private:
  Executor& executor_;
  std::shared_ptr<SharedContext> context_;
};

}  // namespace qovra
