#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include <boost/circular_buffer.hpp>

namespace qovra {

// The combined engine's record of its model updates. The update job writes it; the model-update
// decisions read the average and the end time without a lock.
struct ModelUpdateCallStats {
  static constexpr std::size_t kDurationsCapacity = 5;

  // Wall-clock durations of the last five updates in milliseconds (the update job's alone).
  boost::circular_buffer<uint64_t> durations{kDurationsCapacity};
  // Integer mean of the five durations, written only when the ring is full; 0 until then.
  std::atomic<uint64_t> average_duration_ms{0};
  // When the last update finished; the clock's zero before the first.
  std::atomic<std::chrono::steady_clock::time_point> last_update_end{};

  // Records one finished update.
  void RecordUpdate(uint64_t duration_ms, std::chrono::steady_clock::time_point end);
};

}  // namespace qovra
