#include "platform/observe/Subscription.h"

#include <utility>

#include "platform/observe/SubscriptionSet.h"

namespace platform::observe {

Subscription::Subscription(std::function<void()> onCancel) noexcept : onCancel_(std::move(onCancel)) {}

Subscription::Subscription(Subscription&& other) noexcept : onCancel_(std::exchange(other.onCancel_, nullptr)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  // Taking over first keeps self-assignment harmless.
  auto previous = std::exchange(onCancel_, std::exchange(other.onCancel_, nullptr));
  if (previous) previous();
  return *this;
}

Subscription::~Subscription() { cancel(); }

void Subscription::cancel() noexcept {
  // The function is moved out first so that a cancellation reaching this token again finds it
  // empty, and so that it is destroyed after it has run.
  if (auto onCancel = std::exchange(onCancel_, nullptr)) onCancel();
}

SubscriptionSet::SubscriptionSet(SubscriptionSet&& other) noexcept : tokens_(std::exchange(other.tokens_, {})) {}

SubscriptionSet& SubscriptionSet::operator=(SubscriptionSet&& other) noexcept {
  if (this != &other) {
    auto previous = std::exchange(tokens_, std::exchange(other.tokens_, {}));
    previous.clear();
  }
  return *this;
}

SubscriptionSet::~SubscriptionSet() { clear(); }

void SubscriptionSet::insert(Subscription subscription) {
  if (subscription) tokens_.push_back(std::move(subscription));
}

void SubscriptionSet::clear() noexcept {
  // Cancelling may run arbitrary destructors (the callbacks' captures), which may touch this set.
  auto ending = std::exchange(tokens_, {});
  ending.clear();
}

}  // namespace platform::observe
