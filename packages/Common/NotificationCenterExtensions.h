#pragma once

#include "platform/concurrency/Executor.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/observe/SubscriptionSet.h"

#include <functional>

namespace Common {

// Subscribes `handler` to every notification named `forNotificationWithName` posted to
// `center` by any sender. Each notification reaches the handler through the main queue: always
// later than the post (also a post on the main thread), in the order of posting, on the main
// thread. The subscription's token goes into `subscriptions` and lasts until it leaves the set
// or the set is destroyed. Called on the main thread; `mainQueue` is the main loop's executor
// (a test's own loop in tests).
void registerHandler(platform::foundation::NotificationCenter& center,
                     const platform::foundation::NotificationName& forNotificationWithName,
                     platform::observe::SubscriptionSet& subscriptions,
                     std::function<void(const platform::foundation::Notification&)> handler,
                     platform::concurrency::Executor mainQueue = platform::concurrency::MainLoop::main().executor());

}  // namespace Common
