#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/observe/CurrentValueSubject.h"
#include "platform/observe/Published.h"
#include "platform/observe/SubscriptionSet.h"

namespace platform::observe {
namespace {

// One thread sends while others subscribe and cancel: each subscriber receives a strictly
// increasing run of values (the value handed over at subscription never arrives after a newer
// one), and nothing races.
TEST(ThreadingTest, SubscribeAndCancelFromOtherThreadsWhileSending) {
  constexpr int kLast = 20000;
  CurrentValueSubject<int> subject(0);
  std::atomic<bool> done{false};
  std::atomic<int> outOfOrder{0};
  std::atomic<long> deliveries{0};
  std::atomic<int> subscribed{0};

  std::vector<std::thread> subscribers;
  for (int t = 0; t < 3; ++t) {
    subscribers.emplace_back([&] {
      bool first = true;
      while (!done.load()) {
        auto last = std::make_shared<int>(-1);
        auto token = subject.publisher().removeDuplicates().subscribe([&, last](const int& v) {
          if (v <= *last) ++outOfOrder;
          *last = v;
          ++deliveries;
        });
        if (first) ++subscribed;
        first = false;
        std::this_thread::yield();
      }
    });
  }
  // Every subscriber thread is under way before the sends start, however the threads are
  // scheduled.
  while (subscribed.load() < 3) std::this_thread::yield();
  for (int v = 1; v <= kLast; ++v) subject.send(v);
  done = true;
  for (auto& t : subscribers) t.join();

  EXPECT_EQ(outOfOrder.load(), 0);
  EXPECT_GT(deliveries.load(), 0);
  int latest = -1;
  auto token = subject.subscribe([&](const int& v) { latest = v; });
  EXPECT_EQ(latest, kLast);
}

// Tokens cancelled on another thread than the one delivering, and reads of the property from
// other threads.
TEST(ThreadingTest, CancelAndReadFromOtherThreadsWhileSetting) {
  constexpr int kLast = 5000;
  Published<int> property(PublishOrder::BeforeStore, 0);
  std::atomic<bool> done{false};
  std::atomic<int> decreasing{0};

  std::thread reader([&] {
    int last = 0;
    while (!done.load()) {
      int now = property.get();
      if (now < last) ++decreasing;
      last = now;
    }
  });
  std::thread canceller([&] {
    while (!done.load()) {
      SubscriptionSet set;
      for (int i = 0; i < 4; ++i) set.insert(property.subscribe([](const int&) {}));
      std::this_thread::yield();
      set.clear();
    }
  });
  std::atomic<int> lastSeen{0};
  auto token = property.subscribe([&](const int& v) { lastSeen = v; });
  for (int v = 1; v <= kLast; ++v) property.set(v);
  done = true;
  reader.join();
  canceller.join();
  EXPECT_EQ(decreasing.load(), 0);
  EXPECT_EQ(lastSeen.load(), kLast);
  EXPECT_EQ(property.get(), kLast);
}

}  // namespace
}  // namespace platform::observe
