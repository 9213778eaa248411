#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace platform::observe::detail {

// One subscriber's callback with the rule that its calls never overlap and keep the order of
// the values: a value that reaches it while a call is in progress (a nested delivery on the
// same thread, or a delivery from another thread) is queued, and the thread making the call
// delivers it next. No lock is held while the callback runs.
template <class T>
class Subscriber {
 public:
  explicit Subscriber(std::function<void(const T&)> callback) : callback_(std::move(callback)) {}

  void deliver(const T& value) {
    enqueue(value);
    drain();
  }

  void enqueue(const T& value) {
    std::lock_guard lock(mutex_);
    if (active_) pending_.push_back(value);
  }

  // Delivers the queued values, unless a call is in progress (its thread delivers them).
  void drain() {
    std::unique_lock lock(mutex_);
    if (busy_) return;
    busy_ = true;
    run(lock);
  }

  // For a new subscriber before it becomes visible to senders: deliveries queue up behind the
  // value that deliverFirst() then hands over.
  void hold() {
    std::lock_guard lock(mutex_);
    busy_ = true;
  }
  void deliverFirst(const T& value) {
    std::unique_lock lock(mutex_);
    if (active_) pending_.push_front(value);
    run(lock);
  }
  void release() {
    std::unique_lock lock(mutex_);
    run(lock);
  }

  void deactivate() {
    std::deque<T> dropped;
    std::lock_guard lock(mutex_);
    active_ = false;
    dropped.swap(pending_);
  }

 private:
  // Called with busy_ set and the lock held; returns with busy_ cleared.
  void run(std::unique_lock<std::mutex>& lock) {
    while (active_ && !pending_.empty()) {
      T value = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      try {
        callback_(value);
      } catch (...) {
        lock.lock();
        busy_ = false;  // values still queued go out, in order, with the next delivery
        throw;
      }
      lock.lock();
    }
    busy_ = false;
  }

  std::mutex mutex_;
  std::deque<T> pending_;
  bool busy_ = false;
  bool active_ = true;
  const std::function<void(const T&)> callback_;
};

}  // namespace platform::observe::detail
