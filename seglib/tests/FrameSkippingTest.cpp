#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "seglib/segmentation/impl/cpu_load_based_frame_skipping.h"
#include "seglib/segmentation/impl/cpu_stats_provider.h"
#include "seglib/segmentation/impl/seglib_logger.h"
#include "seglib/tests/LogCapture.h"
#include "seglib/tests/ScriptedCPULoad.h"

namespace qovra {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Messages alone.
class LogCapture : public testing_log::LogCapture {
 public:
  explicit LogCapture(std::shared_ptr<spdlog::logger> logger) : testing_log::LogCapture(std::move(logger), "%v") {}
};

// Plays back prepared readings; the last one repeats.
class ScriptedSampler final : public CPUTimeSampler {
 public:
  ScriptedSampler(uint32_t cpus, std::deque<CPUTimeSample> script) : cpus_(cpus), script_(std::move(script)) {}
  uint32_t LogicalCPUCount() override { return cpus_; }
  CPUTimeSample Sample() override {
    CPUTimeSample sample = script_.front();
    if (script_.size() > 1) script_.pop_front();
    return sample;
  }

 private:
  uint32_t cpus_;
  std::deque<CPUTimeSample> script_;
};

TimePoint At(milliseconds since) { return TimePoint(std::chrono::hours(1) + since); }

CPUTimeSample Reading(milliseconds at, std::vector<ThreadCPUTime> threads) {
  CPUTimeSample sample;
  sample.time = At(at);
  sample.threads = std::move(threads);
  return sample;
}

CPUTimeSample Failed(CPUTimeSample::Failure failure, int error) {
  CPUTimeSample sample;
  sample.failure = failure;
  sample.error = std::error_code(error, std::system_category());
  return sample;
}

ThreadCPUTime Thread(int64_t id, milliseconds cpu) { return {id, cpu}; }

TEST(CPUStatsProvider, LoadIsTheThreadsCPUTimeOverWallTimeAndProcessors) {
  CPUStatsProvider stats(std::make_unique<ScriptedSampler>(
      4, std::deque<CPUTimeSample>{
             Reading(milliseconds(0),
                     {Thread(1, milliseconds(1000)), Thread(2, milliseconds(500)), Thread(5, milliseconds(70))}),
             // Thread 1 ran 50 ms, thread 2 30 ms, thread 3 is new with 20 ms, thread 5 ended.
             Reading(milliseconds(100),
                     {Thread(1, milliseconds(1050)), Thread(2, milliseconds(530)), Thread(3, milliseconds(20))}),
             // Nothing ran.
             Reading(milliseconds(300),
                     {Thread(1, milliseconds(1050)), Thread(2, milliseconds(530)), Thread(3, milliseconds(20))}),
             // Two processors busy for the whole second.
             Reading(milliseconds(1300),
                     {Thread(1, milliseconds(2050)), Thread(2, milliseconds(1530)), Thread(3, milliseconds(20))}),
         }));
  EXPECT_EQ(stats.LogicalCPUCount(), 4u);
  EXPECT_DOUBLE_EQ(stats.Get(), 25.0);
  EXPECT_DOUBLE_EQ(stats.Get(), 0.0);
  EXPECT_DOUBLE_EQ(stats.Get(), 50.0);
  EXPECT_DOUBLE_EQ(stats.Get(), 0.0);  // no time has passed since
}

TEST(CPUStatsProvider, TimeCountedInTicksOverAShortIntervalIsAtMostTheWholeMachine) {
  // 4 ms of one thread's time, added at a tick, within 1 ms of wall time on two processors.
  CPUStatsProvider stats(std::make_unique<ScriptedSampler>(
      2,
      std::deque<CPUTimeSample>{Reading(milliseconds(0), {Thread(1, milliseconds(10))}),
                                Reading(milliseconds(1), {Thread(1, milliseconds(14)), Thread(2, milliseconds(1))}),
                                Reading(milliseconds(11), {Thread(1, milliseconds(19)), Thread(2, milliseconds(1))})}));
  EXPECT_DOUBLE_EQ(stats.Get(), 100.0);
  EXPECT_DOUBLE_EQ(stats.Get(), 25.0);
}

TEST(CPUStatsProvider, FailedReadingsAreLoggedAndCountAsNoLoad) {
  LogCapture log(GetSeglibLogger());
  CPUStatsProvider stats(
      std::make_unique<ScriptedSampler>(1, std::deque<CPUTimeSample>{
                                               Reading(milliseconds(0), {Thread(1, milliseconds(0))}),
                                               Failed(CPUTimeSample::Failure::kListThreads, EACCES),
                                               Failed(CPUTimeSample::Failure::kReadThread, EIO),
                                               Reading(milliseconds(200), {Thread(1, milliseconds(50))}),
                                           }));
  EXPECT_EQ(stats.Get(), 0.0);
  EXPECT_EQ(stats.Get(), 0.0);
  // The next good reading compares with the last good one.
  EXPECT_DOUBLE_EQ(stats.Get(), 25.0);
  EXPECT_THAT(log.Lines(), ElementsAre("task_threads() failed with message: " + std::system_category().message(EACCES),
                                       "thread_info() failed with message: " + std::system_category().message(EIO)));
}

TEST(CPUStatsProvider, AnUnreadableProcessorCountFailsConstruction) {
  class NoCount final : public CPUTimeSampler {
   public:
    uint32_t LogicalCPUCount() override { throw std::system_error(ENOSYS, std::system_category(), "count"); }
    CPUTimeSample Sample() override { return {}; }
  };
  try {
    CPUStatsProvider stats(std::make_unique<NoCount>());
    FAIL() << "constructed";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOSYS);
  }
  EXPECT_THROW(CPUStatsProvider(std::make_unique<ScriptedSampler>(0, std::deque<CPUTimeSample>{CPUTimeSample{}})),
               std::system_error);
}

TEST(CPUStatsProvider, ProcessSamplerReadsThisProcessesThreads) {
  auto sampler = CreateProcessCPUTimeSampler();
  EXPECT_EQ(sampler->LogicalCPUCount(), static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  const CPUTimeSample sample = sampler->Sample();
  ASSERT_EQ(sample.failure, CPUTimeSample::Failure::kNone) << sample.error.message();
  const auto self = static_cast<int64_t>(syscall(SYS_gettid));
  const auto found = std::find_if(sample.threads.begin(), sample.threads.end(),
                                  [self](const ThreadCPUTime& thread) { return thread.thread_id == self; });
  ASSERT_NE(found, sample.threads.end());
  EXPECT_GT(found->cpu_time.count(), 0);

  CPUStatsProvider stats;
  const double load = stats.Get();
  EXPECT_GE(load, 0.0);
  EXPECT_LE(load, 100.0 + 1e-6);
}

// A process whose load is set by the test, on a clock the test moves.
class Machine {
 public:
  Machine(uint16_t max_load, int64_t low_ms = 1000, int64_t high_ms = 1000)
      : state_(std::make_unique<testing_load::ScriptedCPULoad>(At(milliseconds(0)))),
        skipping_(TaggedType4Percentage(max_load), TaggedType4FPS(6), low_ms, high_ms, state_->Stats(),
                  [state = state_.get()] { return state->now; }) {}

  void SetLoad(double percent) { state_->load_percent = percent; }

  // One frame `after` the previous one; true when it is kept.
  bool Frame(nanoseconds after) {
    state_->now += after;
    return !skipping_.Skip(frames_++);
  }

  // `count` frames `interval` apart; how many were kept.
  int Run(nanoseconds interval, int count) {
    int kept = 0;
    for (int i = 0; i < count; ++i) kept += Frame(interval) ? 1 : 0;
    return kept;
  }

  CPULoadBasedFrameSkipping& skipping() { return skipping_; }

 private:
  std::unique_ptr<testing_load::ScriptedCPULoad> state_;
  CPULoadBasedFrameSkipping skipping_;
  uint64_t frames_ = 0;
};

// 30 frames per second; 30 intervals make just over a second.
const nanoseconds k30fps{33'333'334};

TEST(CPULoadBasedFrameSkipping, HighLoadLowersTheLimitOneStepPerDurationDownToSix) {
  Machine machine(50);
  machine.SetLoad(80);
  EXPECT_TRUE(machine.Frame(nanoseconds(0)));  // the first reading has no interval: load 0
  EXPECT_EQ(machine.Run(k30fps, 30), 30);      // high load since frame 1, for less than a second
  EXPECT_EQ(machine.skipping().FrameRateLimit(), 0);
  // A second after frame 1: measured 30, limit 29, and this frame is too close to the last one.
  EXPECT_FALSE(machine.Frame(k30fps));
  ASSERT_EQ(machine.skipping().FrameRateLimit(), 29);
  EXPECT_EQ(machine.skipping().MinFrameInterval(), milliseconds(34));
  // 33.3 ms apart under a 34 ms minimum: every second frame.
  EXPECT_EQ(machine.Run(k30fps, 28), 14);
  machine.Run(k30fps, 40 * 30);
  EXPECT_EQ(machine.skipping().FrameRateLimit(), 6);
  EXPECT_EQ(machine.skipping().MinFrameInterval(), milliseconds(166));
  EXPECT_EQ(machine.Run(k30fps, 30), 6);
}

TEST(CPULoadBasedFrameSkipping, LowLoadRaisesTheLimitBackToTheInputRate) {
  Machine machine(50, 500, 500);
  machine.SetLoad(90);
  machine.Frame(nanoseconds(0));
  machine.Run(k30fps, 6 * 30);
  ASSERT_LT(machine.skipping().FrameRateLimit(), 25);

  machine.SetLoad(10);
  std::vector<uint16_t> limits;
  std::vector<int> raised_at;
  for (int frame = 0; frame < 30 * 30; ++frame) {
    const uint16_t before = machine.skipping().FrameRateLimit();
    machine.Frame(k30fps);
    const uint16_t after = machine.skipping().FrameRateLimit();
    if (after > before) {
      EXPECT_EQ(after, before + 1);  // one step at a time
      raised_at.push_back(frame);
    }
    limits.push_back(after);
  }
  EXPECT_GE(raised_at.size(), 6u);
  EXPECT_EQ(limits.back(), 30);
  EXPECT_EQ(*std::max_element(limits.begin(), limits.end()), 30);  // never above the input rate
  for (std::size_t i = 1; i < raised_at.size(); ++i) {
    EXPECT_GE(raised_at[i] - raised_at[i - 1], 15);  // each step needs another low-load duration
  }
  EXPECT_EQ(machine.Run(k30fps, 30), 30);  // at the input rate nothing is dropped
}

TEST(CPULoadBasedFrameSkipping, ALoadEqualToTheMaximumCountsAsLow) {
  const nanoseconds k25fps = milliseconds(40);
  Machine equal(50);
  equal.SetLoad(50);  // exactly 20 ms of every 40
  equal.Frame(nanoseconds(0));
  equal.Run(k25fps, 27);
  EXPECT_EQ(equal.skipping().FrameRateLimit(), 25);  // raised to the measured rate: low load

  Machine above(50);
  above.SetLoad(51);
  above.Frame(nanoseconds(0));
  above.Run(k25fps, 27);
  EXPECT_EQ(above.skipping().FrameRateLimit(), 24);
}

TEST(CPULoadBasedFrameSkipping, ALimitTakenFromALowLoadPeriodDropsFasterInput) {
  Machine machine(50);
  machine.SetLoad(5);
  machine.Frame(nanoseconds(0));
  EXPECT_EQ(machine.Run(k30fps, 31), 31);
  ASSERT_EQ(machine.skipping().FrameRateLimit(), 30);
  // At 60 frames per second the measured rate climbs above the limit and frames are dropped.
  const int kept = machine.Run(nanoseconds(16'666'667), 120);
  EXPECT_LT(kept, 100);
  EXPECT_GE(kept, 60);
}

TEST(CPULoadBasedFrameSkipping, NoMeasuredRateGivesTheMinimumWithoutWrappingAround) {
  Machine slow(50);
  slow.SetLoad(95);
  EXPECT_TRUE(slow.Frame(nanoseconds(0)));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(slow.Frame(milliseconds(1500)));
  EXPECT_EQ(slow.skipping().FrameRateLimit(), 6);

  Machine fast(50);
  fast.SetLoad(95);
  const int kept = fast.Run(std::chrono::microseconds(500), 5000);
  EXPECT_EQ(fast.skipping().FrameRateLimit(), 6);
  EXPECT_EQ(kept, 5000);  // more than one frame per millisecond measures as no rate
}

TEST(CPULoadBasedFrameSkipping, EveryCallLogsTheLoadOnThePerformanceLogger) {
  LogCapture log(GetSeglibPerfLogger());
  Machine machine(50);
  machine.SetLoad(40);
  machine.Frame(nanoseconds(0));
  machine.Frame(milliseconds(100));
  EXPECT_THAT(log.Lines(), ElementsAre("Current CPU user load: 0 %", "Rolling average CPU user load: 0 %",
                                       "Current CPU user load: 40 %", "Rolling average CPU user load: 40 %"));
}

TEST(FrameSkipping, PassThroughNeverDrops) {
  auto skipping = CreateDisabledFrameSkipping();
  for (uint64_t i = 0; i < 100; ++i) EXPECT_FALSE(skipping->Skip(i));
  auto measured = CreateCPULoadBasedFrameSkipping(TaggedType4Percentage(50), TaggedType4FPS(6), 1000, 1000);
  EXPECT_FALSE(measured->Skip(0));
}

}  // namespace
}  // namespace qovra
