#pragma once

#include <opencv2/core/mat.hpp>

#include "seglib/segmentation/impl/mask_contours.h"

namespace qovra {

// A propagated or model-derived binary mask at the tracking resolution (non-zero = person) with
// its outlines.
struct SegmentedMask {
  cv::Mat mask;
  MaskContours contours;
};

// The raw output of one segmenter call: person scores at the model's resolution (32-bit float in
// 0..1 for networks), and whether they already are a finished matte.
struct SegmentedScene {
  cv::Mat scores;
  bool flag = false;
};

}  // namespace qovra
