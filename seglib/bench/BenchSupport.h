// What the benchmarks share: the shared model and portrait, the moving picture, percentiles and
// the thread's CPU clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "seglib/bench/ThreadCpuClock.h"
#include "seglib/segmentation/impl/onnx_rt_model.h"

namespace qovra::bench {

using Clock = std::chrono::steady_clock;

constexpr int kModelSide = 256;
constexpr int kSequence = 64;  // frames of the moving picture, played forwards and backwards
constexpr int kStep = 3;       // pixels per frame

inline double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

struct Inputs {
  std::shared_ptr<OnnxRtModel> model;
  cv::Mat portrait;  // BGR
};

// The shared model and portrait, or null when the models folder is missing.
inline const Inputs* LoadInputs() {
  static const Inputs inputs = [] {
    Inputs loaded;
    std::error_code ec;
    const std::filesystem::path dir = VELTO_MODELS_DIR;
    if (!std::filesystem::is_directory(dir, ec)) return loaded;
    loaded.portrait = cv::imread((dir / "portrait_512x512.png").string(), cv::IMREAD_COLOR);
    loaded.model = CreateOnnxRtModelFromONNXFile((dir / "person_256x256.onnx").string());
    return loaded;
  }();
  return inputs.model && !inputs.portrait.empty() ? &inputs : nullptr;
}

// The picture moving: windows of `size` over the portrait stretched a little wider.
inline std::vector<cv::Mat> MovingFrames(const cv::Mat& portrait, const cv::Size& size) {
  cv::Mat base;
  cv::resize(portrait, base, cv::Size(size.width + kStep * kSequence, size.height), 0, 0, cv::INTER_LINEAR);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < kSequence; ++i) frames.push_back(base(cv::Rect(kStep * i, 0, size.width, size.height)).clone());
  return frames;
}

}  // namespace qovra::bench
