#include "platform/concurrency/Clock.h"

#include <gtest/gtest.h>

namespace platform::concurrency {
namespace {

TEST(ManualClockTest, AdvancesBothTimesTogether) {
  ManualClock clock;
  const MonoTime mono = clock.now();
  const WallTime wall = clock.wallNow();
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.now() - mono, std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.wallNow() - wall, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace platform::concurrency
