#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "seglib/segmentation/impl/iou_model_update_decision.h"
#include "seglib/segmentation/impl/model_update_call_stats.h"
#include "seglib/segmentation/impl/periodic_model_update_decision.h"

namespace qovra {
namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

const TimePoint kStart = TimePoint(std::chrono::hours(5));

// A mask of 100 pixels with the first `on` of them set (value 1).
SegmentedMask Mask(int on) {
  cv::Mat image = cv::Mat::zeros(10, 10, CV_8UC1);
  image.reshape(1, 1).colRange(0, on).setTo(1);
  return SegmentedMask{image, {}};
}

// Call stats of `updates` updates of `duration` each, the last one ending at kStart.
void Record(ModelUpdateCallStats& stats, int updates, uint64_t duration) {
  for (int i = 0; i < updates; ++i) stats.RecordUpdate(duration, kStart);
}

struct Clock {
  TimePoint now = kStart;
  SteadyClockSource source() {
    return [this] { return now; };
  }
};

TEST(IOUModelUpdateDecision, TimeBoundsAroundTheAverageUpdateDuration) {
  // Defaults 0.995, 1.75 and 10 with an average of 40 ms: lower bound 70 ms, upper 400 ms.
  ModelUpdateCallStats stats;
  Record(stats, 5, 40);
  ASSERT_EQ(stats.average_duration_ms.load(), 40u);
  Clock clock;
  const IOUModelUpdateDecision decision(0.995, 1.75, 10.0, clock.source());

  const SegmentedMask full = Mask(100);
  const SegmentedMask drifted = Mask(99);  // IoU 0.99
  const SegmentedMask same = Mask(100);

  struct Case {
    int64_t elapsed_ms;
    const SegmentedMask& mask;
    bool update;
  };
  const Case cases[] = {
      {60, drifted, false},  // 60 < 70: nothing starts whatever the masks
      {69, drifted, false},  //
      {70, drifted, true},   // the lower bound is reached at 70
      {100, drifted, true},  // IoU 0.99 below 0.995
      {100, same, false},    // identical masks
      {399, same, false},    //
      {400, same, true},     // the upper bound forces an update
  };
  for (const Case& c : cases) {
    clock.now = kStart + milliseconds(c.elapsed_ms);
    EXPECT_EQ(decision.CheckCondition(stats, c.mask, 9, full, 3), c.update) << c.elapsed_ms;
  }

  // Whole milliseconds, truncated: 69.9 ms counts as 69.
  clock.now = kStart + std::chrono::microseconds(69'900);
  EXPECT_FALSE(decision.CheckCondition(stats, drifted, 9, full, 3));
  EXPECT_EQ(decision.GetModelUpdateIntervalInfo(stats), std::make_pair(false, false));
  clock.now = kStart + milliseconds(70);
  EXPECT_EQ(decision.GetModelUpdateIntervalInfo(stats), std::make_pair(true, false));
  clock.now = kStart + milliseconds(400);
  EXPECT_EQ(decision.GetModelUpdateIntervalInfo(stats), std::make_pair(true, true));
}

TEST(IOUModelUpdateDecision, IoUThresholdIsStrict) {
  ModelUpdateCallStats stats;
  Record(stats, 5, 40);
  Clock clock;
  clock.now = kStart + milliseconds(100);
  const SegmentedMask full = Mask(100);
  // IoU exactly 0.5 (50 of 100 pixels) against thresholds just above and at it.
  EXPECT_TRUE(IOUModelUpdateDecision(0.51, 1.75, 10.0, clock.source()).CheckCondition(stats, Mask(50), 1, full, 0));
  EXPECT_FALSE(IOUModelUpdateDecision(0.5, 1.75, 10.0, clock.source()).CheckCondition(stats, Mask(50), 1, full, 0));
}

TEST(IOUModelUpdateDecision, WithoutFiveFinishedUpdatesEveryQuestionStartsAnUpdate) {
  ModelUpdateCallStats stats;
  Record(stats, 4, 40);
  ASSERT_EQ(stats.average_duration_ms.load(), 0u);
  Clock clock;  // no time has passed since the last update ended
  const IOUModelUpdateDecision decision(0.995, 1.75, 10.0, clock.source());
  EXPECT_TRUE(decision.CheckCondition(stats, Mask(100), 1, Mask(100), 0));
  EXPECT_EQ(decision.GetModelUpdateIntervalInfo(stats), std::make_pair(true, true));

  // Before any update the end time is the clock's zero.
  ModelUpdateCallStats fresh;
  EXPECT_TRUE(IOUModelUpdateDecision(0.995, 1.75, 10.0, clock.source()).CheckCondition(fresh, Mask(0), 0, Mask(0), 0));
}

TEST(IOUModelUpdateDecision, TwoEmptyMasksWaitForTheTimeBound) {
  ModelUpdateCallStats stats;
  Record(stats, 5, 40);
  Clock clock;
  const IOUModelUpdateDecision decision(0.995, 1.75, 10.0, clock.source());
  EXPECT_TRUE(std::isnan(MaskIoU(Mask(0).mask, Mask(0).mask)));
  clock.now = kStart + milliseconds(399);
  EXPECT_FALSE(decision.CheckCondition(stats, Mask(0), 5, Mask(0), 1));
  clock.now = kStart + milliseconds(400);
  EXPECT_TRUE(decision.CheckCondition(stats, Mask(0), 5, Mask(0), 1));
}

TEST(IOUModelUpdateDecision, AnUndefinedUpperBoundForcesAnUpdate) {
  ModelUpdateCallStats stats;  // average 0: infinity x 0 is undefined
  Clock clock;
  clock.now = kStart;
  const IOUModelUpdateDecision decision(0.995, 1.75, INFINITY, clock.source());
  EXPECT_TRUE(decision.CheckCondition(stats, Mask(100), 1, Mask(100), 0));
}

TEST(IOUModelUpdateDecision, MaskIoUCountsNonZeroPixelsWhateverTheMaskValue) {
  cv::Mat a = cv::Mat::zeros(4, 4, CV_8UC1);
  cv::Mat b = cv::Mat::zeros(4, 4, CV_8UC1);
  a.row(0).setTo(255);
  a.row(1).setTo(255);
  b.row(1).setTo(255);
  b.row(2).setTo(255);
  EXPECT_DOUBLE_EQ(MaskIoU(a, b), 4.0 / 12.0);
  EXPECT_DOUBLE_EQ(MaskIoU(a, a), 1.0);
}

TEST(PeriodicModelUpdateDecision, StartsOnceThePeriodHasPassed) {
  const auto decision = CreatePeriodicModelUpdateDecision(3);
  const ModelUpdateCallStats stats;
  struct Case {
    uint64_t frame_id;
    uint64_t model_frame_id;
    bool update;
  };
  for (const Case& c : {Case{10, 7, true}, Case{10, 8, false}, Case{11, 7, true}, Case{7, 7, false},
                        Case{2, 7, true} /* unsigned difference */}) {
    EXPECT_EQ(decision->CheckCondition(stats, Mask(0), c.frame_id, Mask(100), c.model_frame_id), c.update)
        << c.frame_id << " against " << c.model_frame_id;
  }
}

}  // namespace
}  // namespace qovra
