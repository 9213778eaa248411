#pragma once

#include <memory>
#include <utility>

#include "platform/observe/Publisher.h"
#include "platform/observe/Subscription.h"
#include "platform/observe/detail/SubjectCore.h"

namespace platform::observe {

// A subject that holds a value: send() stores the value, then delivers it to the subscribers
// in subscription order; a new subscriber receives the current value at once, inside
// subscribe(). A subscriber added during a delivery does not receive that delivery but gets
// the value being delivered at once. Otherwise as Subject (threads, re-entrant sends,
// cancelling during delivery).
//
// A reference object: copies share one subject and its value.
template <class T>
class CurrentValueSubject {
 public:
  explicit CurrentValueSubject(T initial)
      : core_(std::make_shared<Core>(Core::Mode::StoreThenDeliver, std::move(initial))) {}
  CurrentValueSubject(const CurrentValueSubject&) = default;
  CurrentValueSubject& operator=(const CurrentValueSubject&) = default;

  T value() const { return core_->stored(); }

  void send(T value) {
    auto core = core_;  // a subscriber may destroy this handle
    core->send(std::move(value));
  }

  Publisher<T> publisher() const { return core_->publisher(); }
  Subscription subscribe(typename Publisher<T>::Callback callback) const {
    return core_->subscribe(std::move(callback));
  }

 private:
  using Core = detail::SubjectCore<T>;
  std::shared_ptr<Core> core_;
};

}  // namespace platform::observe
