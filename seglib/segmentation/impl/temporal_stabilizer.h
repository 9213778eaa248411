#pragma once

#include <memory>

#include <boost/circular_buffer.hpp>
#include <opencv2/core/mat.hpp>

#include "seglib/segmentation/impl/predictions_stabilizer.h"

namespace qovra {

// Removes flicker: where a pixel's score has hardly moved over the last three calls it is pulled
// towards their mean; where it moved by 1 or more the new score stands.
class TemporalStabilizer final : public PredictionsStabilizer {
 public:
  static constexpr std::size_t kHistorySize = 3;

  TemporalStabilizer() : history_(kHistorySize) {}

  // Throws std::invalid_argument, keeping the history, for scores of another size or type than
  // the history's.
  void Stabilize(cv::Mat& scores) override;
  void Reset() override { history_.clear(); }

 private:
  boost::circular_buffer<cv::Mat> history_;
  cv::Mat mean_;
  cv::Mat change_;
  cv::Mat keep_weight_;
};

std::unique_ptr<PredictionsStabilizer> CreateTemporalStabilizer();
std::unique_ptr<PredictionsStabilizer> CreateDisabledStabilizer();

}  // namespace qovra
