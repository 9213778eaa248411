#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "seglib/segmentation/impl/scene_stability_calculator.h"
#include "seglib/segmentation/impl/segmentation_types.h"

namespace qovra {

// Compares the current frame with the frame of the last mask only in a 5-pixel band along the
// mask's outlines: the scene is stable while the share of band pixels that changed by more than
// 50 levels (first channel, counted as 255 each over the whole frame) stays below the threshold.
class ContourSceneStabilityCalculator final : public SceneStabilityCalculator {
 public:
  explicit ContourSceneStabilityCalculator(double threshold) : threshold_(threshold) {}

  bool Calculate(const cv::Mat& reference_frame, const SegmentedMask& reference_mask, uint64_t reference_frame_id,
                 const cv::Mat& frame) override;
  bool IsStable() const override { return stable_; }

  // The change ratio of the last Calculate that compared frames (255 x the changed share).
  double LastChangeRatio() const { return last_ratio_; }
  // How many times the band was built.
  uint64_t BandBuilds() const { return band_builds_; }

 private:
  cv::Mat band_;
  cv::Mat masked_reference_;
  cv::Mat masked_frame_;
  uint64_t reference_frame_index_ = 0;
  bool band_valid_ = false;
  double threshold_;
  bool stable_ = false;
  double last_ratio_ = 0.0;
  uint64_t band_builds_ = 0;
};

std::unique_ptr<SceneStabilityCalculator> CreateContourSceneStabilityCalculator(double threshold);

// Never reports a stable scene.
std::unique_ptr<SceneStabilityCalculator> CreateDisabledSceneStabilityCalculator();

}  // namespace qovra
