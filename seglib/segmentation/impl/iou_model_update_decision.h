#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <spdlog/logger.h>

#include "seglib/segmentation/impl/model_update_call_stats.h"
#include "seglib/segmentation/impl/model_update_decision.h"
#include "seglib/segmentation/impl/segmentation_types.h"

namespace qovra {

// The steady clock a decision reads "now" from; tests pass a clock of their own.
using SteadyClockSource = std::function<std::chrono::steady_clock::time_point()>;

// Starts a model update when the propagated mask has drifted from the last model mask (IoU below
// the threshold), but not sooner than lower multiplier x the average update duration after the
// previous update ended, and always once upper multiplier x that duration has passed.
class IOUModelUpdateDecision final : public ModelUpdateDecision {
 public:
  IOUModelUpdateDecision(double iou_threshold, double lower_multiplier, double upper_multiplier,
                         SteadyClockSource clock = &std::chrono::steady_clock::now);

  bool CheckCondition(const ModelUpdateCallStats& call_stats, const SegmentedMask& mask, uint64_t frame_id,
                      const SegmentedMask& model_mask, uint64_t model_frame_id) const override;

  // (lower bound reached, upper bound reached): multiplier x average duration <= time since the
  // last update's end.
  std::pair<bool, bool> GetModelUpdateIntervalInfo(const ModelUpdateCallStats& call_stats) const;

 private:
  // Whole milliseconds since the last update ended, and the average duration, as doubles.
  std::pair<double, double> Elapsed(const ModelUpdateCallStats& call_stats) const;

  std::shared_ptr<spdlog::logger> logger_;
  double iou_threshold_;
  double lower_multiplier_;
  double upper_multiplier_;
  SteadyClockSource clock_;
};

std::unique_ptr<ModelUpdateDecision> CreateIOUModelUpdateDecision(
    double iou_threshold, double lower_multiplier, double upper_multiplier,
    SteadyClockSource clock = &std::chrono::steady_clock::now);

// Intersection over union of the non-zero pixels of two 8-bit masks of one size; 0 / 0 (NaN) when
// both are empty.
double MaskIoU(const cv::Mat& a, const cv::Mat& b);

}  // namespace qovra
