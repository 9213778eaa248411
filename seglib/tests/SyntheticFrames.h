#pragma once

// Deterministic camera frames for the library's tests: a textured head-and-shoulders "person"
// moving over a background, with the ground-truth mask of every frame, in each colour layout a
// caller may hand the library.

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "qovra/qovra_frame.h"

namespace qovra::synthetic {

enum class Background {
  kNoise,        // grey-brown clutter with per-pixel noise
  kGreenScreen,  // an evenly lit green cloth with light noise
};

struct SyntheticSceneOptions {
  cv::Size size{320, 240};  // even sizes, so that the 4:2:0 layouts exist
  Background background = Background::kNoise;
  uint64_t seed = 7;
  // Horizontal motion of the person in pixels per frame.
  int speed = 4;
};

struct SyntheticFrame {
  cv::Mat rgb;   // 8-bit, three channels, R G B
  cv::Mat mask;  // 8-bit, one channel, 255 on the person, 0 elsewhere
};

class SyntheticScene {
 public:
  explicit SyntheticScene(SyntheticSceneOptions options = {});

  // Frame `index`: the person shifted by index x speed (bouncing inside the picture), fresh sensor
  // noise seeded by the scene's seed and the index. The same index always gives the same frame.
  SyntheticFrame Frame(int index) const;

  // The frame in a colour space of the library (the 4:2:0 layouts as one single-channel image one
  // and a half times as tall as the picture).
  cv::Mat Frame(int index, qovra_color_space color_space) const;

  const SyntheticSceneOptions& options() const { return options_; }

 private:
  SyntheticSceneOptions options_;
  cv::Mat background_;  // RGB, without the per-frame noise
  cv::Mat texture_;     // RGB pattern of the person's clothes and skin
};

// An RGB picture in `color_space`. YUV420 is planar I420 (Y, then U, then V), NV12 is Y followed
// by interleaved U and V; YUV422 is packed UYVY.
cv::Mat ConvertRGB(const cv::Mat& rgb, qovra_color_space color_space);

// Intersection over union of the non-zero pixels of two masks of one size; 1 when both are empty.
double IoU(const cv::Mat& a, const cv::Mat& b);

// Mean absolute difference over every channel of two images of one size and type.
double MeanAbsDiff(const cv::Mat& a, const cv::Mat& b);

}  // namespace qovra::synthetic
