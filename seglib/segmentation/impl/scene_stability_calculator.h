#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "seglib/segmentation/impl/segmentation_types.h"

namespace qovra {

// Whether the picture has changed since a reference, so that the previous result can be reused.
class SceneStabilityCalculator {
 public:
  virtual ~SceneStabilityCalculator() = default;
  // `reference_mask` is the mask computed on `reference_frame`, at its size, with its outlines.
  virtual bool Calculate(const cv::Mat& reference_frame, const SegmentedMask& reference_mask,
                         uint64_t reference_frame_id, const cv::Mat& frame) = 0;
  // The state the last Calculate left.
  virtual bool IsStable() const = 0;
};

}  // namespace qovra
