#pragma once

#include <memory>

#include <opencv2/core/mat.hpp>

#include "seglib/segmentation/impl/segmentation.h"

namespace qovra {

// The segmenter of spec kind `fake`: constant scores holding the placeholder disc at 1.0, sized
// by the first frame.
class FakeSegmentation final : public Segmentation {
 public:
  // A copy of the cached scores, flag false; `input` is ignored.
  SegmentedScene Segment(const cv::Mat& frame, const cv::Mat& input) override;

 private:
  cv::Mat scores_;
};

std::unique_ptr<Segmentation> CreateFakeSegmentation();

}  // namespace qovra
