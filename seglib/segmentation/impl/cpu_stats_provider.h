#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

namespace qovra {

// The cumulative CPU time of one thread of the process.
struct ThreadCPUTime {
  int64_t thread_id = 0;
  std::chrono::nanoseconds cpu_time{0};
};

// One reading of the process's threads.
struct CPUTimeSample {
  enum class Failure {
    kNone,
    kListThreads,  // the threads could not be listed
    kReadThread,   // a listed thread's counters could not be read
  };
  Failure failure = Failure::kNone;
  std::error_code error;
  std::chrono::steady_clock::time_point time;
  std::vector<ThreadCPUTime> threads;
};

// Where the CPU statistics come from: the machine's processor count and the process's threads.
class CPUTimeSampler {
 public:
  virtual ~CPUTimeSampler() = default;
  // Throws std::system_error with the C error number when the count cannot be read.
  virtual uint32_t LogicalCPUCount() = 0;
  virtual CPUTimeSample Sample() = 0;
};

// Reads the online processors and the per-thread scheduler run times of /proc/self/task.
std::unique_ptr<CPUTimeSampler> CreateProcessCPUTimeSampler();

// The CPU load of the library's own process in percent of the whole machine: the CPU time its
// threads used since the previous reading over the wall time between the readings, divided by the
// number of logical processors. The first reading is taken at construction.
class CPUStatsProvider {
 public:
  // Throws std::system_error when the processor count cannot be read.
  CPUStatsProvider();
  explicit CPUStatsProvider(std::unique_ptr<CPUTimeSampler> sampler);
  ~CPUStatsProvider();
  CPUStatsProvider(CPUStatsProvider&&) noexcept;
  CPUStatsProvider& operator=(CPUStatsProvider&&) noexcept;

  // The load since the previous reading; 0 after a failed reading (which is logged) and when no
  // time has passed.
  double Get();

  uint32_t LogicalCPUCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qovra
