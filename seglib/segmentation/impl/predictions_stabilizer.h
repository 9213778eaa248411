#pragma once

#include <opencv2/core/mat.hpp>

namespace qovra {

// Smooths score matrices over time.
class PredictionsStabilizer {
 public:
  virtual ~PredictionsStabilizer() = default;
  // Updates the scores in place against the history.
  virtual void Stabilize(cv::Mat& scores) = 0;
  virtual void Reset() = 0;
};

}  // namespace qovra
