#pragma once

#include <opencv2/core/mat.hpp>

namespace qovra {

// Smooths a score matrix in space, in place.
class PredictionsBlur {
 public:
  virtual ~PredictionsBlur() = default;
  virtual void Blur(cv::Mat& scores) const = 0;
};

}  // namespace qovra
