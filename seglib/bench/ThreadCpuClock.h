// The calling thread's CPU clock, for benchmark figures that hold on a loaded machine.
#pragma once

#include <time.h>

namespace qovra::bench {

// The calling thread's CPU time so far. Unlike the wall clock it leaves out the time the thread
// waited for a core, so its figures still mean something on a loaded machine.
inline double ThreadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace qovra::bench
