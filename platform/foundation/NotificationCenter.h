#pragma once

#include "platform/concurrency/Executor.h"
#include "platform/observe/Subscription.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace platform::foundation {

using NotificationName = std::string;
using UserInfo = std::map<std::string, std::any, std::less<>>;

// One posted notification: a name, an optional object (usually the sender) and user info.
class Notification {
 public:
  explicit Notification(NotificationName name, UserInfo userInfo = {})
      : name_(std::move(name)), userInfo_(std::move(userInfo)) {}

  // An object that is a pointer (raw or shared) also identifies the sender, so that observers
  // can choose notifications by it; other objects (a number, say) identify nothing.
  template <class T>
  Notification(NotificationName name, T object, UserInfo userInfo = {})
      : name_(std::move(name)), object_(std::move(object)), userInfo_(std::move(userInfo)) {
    if constexpr (std::is_pointer_v<T>) {
      sender_ = static_cast<const void*>(std::any_cast<const T&>(object_));
    } else if constexpr (requires(const T& p) { static_cast<const void*>(p.get()); }) {
      sender_ = static_cast<const void*>(std::any_cast<const T&>(object_).get());
    }
  }

  const NotificationName& name() const { return name_; }
  const std::any& object() const { return object_; }
  // The object as a T, or null when there is none or it is of another type.
  template <class T>
  const T* objectAs() const {
    return std::any_cast<T>(&object_);
  }
  const void* sender() const { return sender_; }
  const UserInfo& userInfo() const { return userInfo_; }

 private:
  NotificationName name_;
  std::any object_;
  const void* sender_ = nullptr;
  UserInfo userInfo_;
};

// Delivers posted notifications to the observers registered for their name (and sender).
// Safe to use from any thread.
class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;
  ~NotificationCenter();

  // The process's default centre.
  static NotificationCenter& defaultCenter();

  // Hands the notification to every matching observer in the order they registered: an
  // observer without a queue is called at once, inside post(); one with a queue gets the call
  // posted to it, so it always runs later, also when post() runs on that queue, and a serial
  // queue runs the calls in the order of posting.
  void post(const Notification& notification) const;

  // Observes notifications of the name (every name when none) from the sender (every sender
  // when null), delivered on the queue (synchronously on the posting thread without one). The
  // observation lasts as long as the token: once it is cancelled or destroyed the handler is
  // not called again, and calls already posted to the queue are dropped.
  observe::Subscription addObserver(std::optional<NotificationName> name, const void* sender,
                                    std::optional<concurrency::Executor> queue, Handler handler);

 private:
  struct Observer;
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

}  // namespace platform::foundation
