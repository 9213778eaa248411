#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Promise.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Spawn.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform::concurrency {
namespace {

// A serialized object in the house style: its state has no lock; its operations run on its
// own executor and may interleave only where one of them awaits.
class Journal {
 public:
  Task<void> write(std::string name, Promise<void> begun, Promise<void> gate, Promise<void> done) {
    serial_.assertCurrent();
    append(name);
    begun.resolve();
    co_await gate.wait();
    serial_.assertCurrent();
    append(name);
    done.resolve();
  }

  Executor executor() const { return serial_.executor(); }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  // Many small steps, each reading and then writing the shared state: if two operations ran
  // at once outside an await the runs would be mixed (and ThreadSanitizer would see it).
  void append(const std::string& name) {
    for (int i = 0; i < 2000; ++i) {
      entries_.push_back(name);
      if (i % 64 == 0) std::this_thread::yield();
    }
  }

  SerialExecutor serial_;
  std::vector<std::string> entries_;
};

Task<void> awaitAll(std::vector<Promise<void>> promises) {
  for (auto& promise : promises) co_await promise.wait();
}

// The runs of equal entries, as (name, length) pairs.
std::vector<std::pair<std::string, int>> runsOf(const std::vector<std::string>& entries) {
  std::vector<std::pair<std::string, int>> runs;
  for (const auto& entry : entries) {
    if (runs.empty() || runs.back().first != entry) runs.emplace_back(entry, 0);
    ++runs.back().second;
  }
  return runs;
}

TEST(SerialExecutorTest, OperationsInterleaveOnlyAtAnAwait) {
  Journal journal;
  Promise<void> begunA, begunB, gateA, gateB, doneA, doneB;
  spawn(journal.executor(), [&] { return journal.write("a", begunA, gateA, doneA); });
  spawn(journal.executor(), [&] { return journal.write("b", begunB, gateB, doneB); });

  MainLoop loop;
  runBlocking(loop.executor(), awaitAll({begunA, begunB}));
  gateB.resolve();
  runBlocking(loop.executor(), awaitAll({doneB}));
  gateA.resolve();
  runBlocking(loop.executor(), awaitAll({doneA}));
  // b ran whole while a waited; no step of one ever fell between steps of the other.
  const auto runs = runsOf(journal.entries());
  const std::vector<std::pair<std::string, int>> expected{{"a", 2000}, {"b", 4000}, {"a", 2000}};
  EXPECT_EQ(runs, expected);
}

TEST(SerialExecutorTest, KnowsWhenItIsCurrent) {
  SerialExecutor serial;
  SerialExecutor other;
  EXPECT_FALSE(serial.isCurrent());

  MainLoop loop;
  Promise<std::pair<bool, bool>> seen;
  serial.post([&] { seen.resolve(std::pair(serial.isCurrent(), other.isCurrent())); });
  EXPECT_EQ(runBlocking(loop.executor(), seen.wait()), std::pair(true, false));
}

#if VELTO_SEQUENCE_CHECKS
TEST(SerialExecutorDeathTest, SequenceCheckAbortsOffItsExecutor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SerialExecutor serial;
  EXPECT_DEATH(serial.assertCurrent(), "not on its serial executor");
}
#endif

}  // namespace
}  // namespace platform::concurrency
