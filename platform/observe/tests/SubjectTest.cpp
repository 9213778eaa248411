#include <gtest/gtest.h>

#include <vector>

#include "platform/observe/CurrentValueSubject.h"
#include "platform/observe/Published.h"
#include "platform/observe/Subject.h"
#include "platform/observe/SubscriptionSet.h"

namespace platform::observe {
namespace {

TEST(CurrentValueSubjectTest, NewSubscriberReceivesCurrentValueThenChanges) {
  CurrentValueSubject<int> subject(1);
  std::vector<int> seen;
  SubscriptionSet set;
  set.insert(subject.subscribe([&](const int& v) { seen.push_back(v); }));
  subject.send(2);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace platform::observe
