#pragma once

#include <vector>

#include <opencv2/core/types.hpp>

namespace qovra {

// The outlines of a binary mask, kept twice: integer points for drawing and 32-bit float points
// that accumulate sub-pixel motion. Both lists have the same outlines with the same points.
// Extraction from a mask and the area filters come with the contour code.
class MaskContours {
 public:
  MaskContours() = default;

  std::vector<std::vector<cv::Point>> contours;
  std::vector<std::vector<cv::Point2f>> fcontours;
};

}  // namespace qovra
