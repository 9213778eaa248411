#pragma once

#include <cstdint>

namespace qovra {

// Whether the engine must drop a frame.
class FrameSkipping {
 public:
  virtual ~FrameSkipping() = default;
  virtual bool Skip(uint64_t frame_index) = 0;
};

}  // namespace qovra
