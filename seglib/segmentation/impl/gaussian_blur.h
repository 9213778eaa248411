#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "seglib/segmentation/impl/predictions_blur.h"

namespace qovra {

// Gaussian blur of the scores with a square kernel of an odd size.
class GaussianBlur final : public PredictionsBlur {
 public:
  // Throws std::invalid_argument for an even size, which the blur cannot use.
  explicit GaussianBlur(uint32_t size);
  void Blur(cv::Mat& scores) const override;
  uint32_t size() const { return size_; }

 private:
  uint32_t size_;
};

// The first sigma for a kernel size: 1.5 from 6 on, 1.0 for 4 and 5, else 0.7 (as a 32-bit float).
double GaussianBlurSigma(uint32_t size);

std::unique_ptr<PredictionsBlur> CreateGaussianBlur(uint32_t size);
std::unique_ptr<PredictionsBlur> CreateDisabledBlur();

}  // namespace qovra
