#pragma once

#include <cstddef>
#include <vector>

#include "platform/observe/Subscription.h"

namespace platform::observe {

// Owns many subscription tokens; clearing or destroying the set ends all of them. The set itself
// is used from one thread at a time. Clearing is safe from inside a callback of one of its own
// subscriptions, and a token inserted while the set is being cleared stays in the set.
class SubscriptionSet {
 public:
  SubscriptionSet() = default;
  SubscriptionSet(SubscriptionSet&& other) noexcept;
  // Ends this set's subscriptions, then takes over other's.
  SubscriptionSet& operator=(SubscriptionSet&& other) noexcept;
  SubscriptionSet(const SubscriptionSet&) = delete;
  SubscriptionSet& operator=(const SubscriptionSet&) = delete;
  ~SubscriptionSet();

  void insert(Subscription subscription);
  void clear() noexcept;

  std::size_t size() const noexcept { return tokens_.size(); }
  bool empty() const noexcept { return tokens_.empty(); }

 private:
  std::vector<Subscription> tokens_;
};

}  // namespace platform::observe
