#pragma once

#include <functional>

namespace platform::observe {

// The token of one subscription. Destroying the token, assigning another one to it or calling
// cancel() ends the subscription; after that the subscriber receives nothing further. Move-only.
//
// A token may outlive the publisher it came from; cancelling it then does nothing. It may be
// cancelled from any thread, also from inside the subscriber's own callback (the callback in
// progress runs to its end). A call of the callback already running on another thread is not
// waited for.
class [[nodiscard]] Subscription {
 public:
  Subscription() noexcept = default;
  // A token whose cancellation runs onCancel once.
  explicit Subscription(std::function<void()> onCancel) noexcept;

  Subscription(Subscription&& other) noexcept;
  // Cancels the subscription this token held, then takes over other's.
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  void cancel() noexcept;
  // Whether this token still holds a subscription that it has not cancelled.
  bool active() const noexcept { return static_cast<bool>(onCancel_); }
  explicit operator bool() const noexcept { return active(); }

 private:
  std::function<void()> onCancel_;
};

}  // namespace platform::observe
