// Per-frame latency of the NN-only engine with the real model at camera sizes, and, in the same
// frames, the time the model itself takes, so that the library's own share of a frame shows.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "seglib/bench/BenchSupport.h"
#include "seglib/segmentation/impl/contour_scene_stability_calculator.h"
#include "seglib/segmentation/impl/cpu_load_based_frame_skipping.h"
#include "seglib/segmentation/impl/gaussian_blur.h"
#include "seglib/segmentation/impl/mask_contours.h"
#include "seglib/segmentation/impl/mce_frame_converters.h"
#include "seglib/segmentation/impl/nn_based_mask_calc_engine.h"
#include "seglib/segmentation/impl/onnx_rt_model.h"
#include "seglib/segmentation/impl/onnx_rt_segmentation.h"
#include "seglib/segmentation/impl/temporal_stabilizer.h"

namespace qovra {
namespace {

using bench::Clock;
using bench::Inputs;
using bench::kModelSide;
using bench::LoadInputs;
using bench::Milliseconds;
using bench::Percentile;
using bench::ThreadCpuMilliseconds;

// Forwards to the model's segmentation and keeps the duration of each call.
class TimedSegmentation final : public Segmentation {
 public:
  TimedSegmentation(std::unique_ptr<Segmentation> inner, std::vector<double>& durations,
                    std::vector<double>& cpu_durations)
      : inner_(std::move(inner)), durations_(durations), cpu_durations_(cpu_durations) {}
  SegmentedScene Segment(const cv::Mat& frame, const cv::Mat& input) override {
    const double cpu_start = ThreadCpuMilliseconds();
    const auto start = Clock::now();
    SegmentedScene scene = inner_->Segment(frame, input);
    durations_.push_back(Milliseconds(Clock::now() - start));
    cpu_durations_.push_back(ThreadCpuMilliseconds() - cpu_start);
    return scene;
  }

 private:
  std::unique_ptr<Segmentation> inner_;
  std::vector<double>& durations_;
  std::vector<double>& cpu_durations_;
};

// The engine of mode nn_only with the configuration defaults (full-frame converter, alpha
// thresholds 0.3 and 0.6, no blur or stabilisation), but the disabled stability test, so that
// every frame runs the model: one intra-op and one inter-op thread.
void BM_NNOnlyEngine(benchmark::State& state) {
  const Inputs* inputs = LoadInputs();
  if (!inputs) {
    state.SkipWithError("shared models folder not found (VELTO_MODELS_DIR)");
    return;
  }
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat frame;
  cv::resize(inputs->portrait, frame, size, 0, 0, cv::INTER_AREA);

  std::vector<double> model_ms;
  std::vector<double> model_cpu_ms;
  std::vector<double> frame_ms;
  std::vector<double> frame_cpu_ms;
  const qovra_nn_model_traits traits{qovra_color_space_RGB, kModelSide, kModelSide, 0.5f, 0};
  auto engine = CreateNNBasedMaskCalcEngine(
      std::make_unique<TimedSegmentation>(CreateOnnxRtSegmentation(inputs->model, 1, 1), model_ms, model_cpu_ms),
      CreateMCEFullFrameConverter(traits, cv::Size(384, 384), qovra_color_space_BGR, qovra_color_space_GRAY, 255, 0.3f,
                                  0.6f, ModelTraitsSwitchFlag::kNeverChanges, false, 0, false),
      CreateDisabledSceneStabilityCalculator(), CreateDisabledFrameSkipping(), CreateDisabledStabilizer(),
      CreateDisabledBlur());
  engine->NextFrame(frame);  // the first frame sets up caches and buffers
  model_ms.clear();
  model_cpu_ms.clear();

  for (auto _ : state) {
    const double cpu_start = ThreadCpuMilliseconds();
    const auto start = Clock::now();
    auto result = engine->NextFrame(frame);
    frame_ms.push_back(Milliseconds(Clock::now() - start));
    frame_cpu_ms.push_back(ThreadCpuMilliseconds() - cpu_start);
    benchmark::DoNotOptimize(result.first.data);
  }

  // The model runs on the caller's thread (one intra-op thread), so the thread's CPU time covers it.
  std::vector<double> own_ms(frame_ms.size());
  std::vector<double> own_cpu_ms(frame_cpu_ms.size());
  for (size_t i = 0; i < frame_ms.size() && i < model_ms.size(); ++i) {
    own_ms[i] = frame_ms[i] - model_ms[i];
    own_cpu_ms[i] = frame_cpu_ms[i] - model_cpu_ms[i];
  }
  const double frame_median = Percentile(frame_ms, 0.5);
  const double model_median = Percentile(model_ms, 0.5);
  state.counters["frame_median_ms"] = frame_median;
  state.counters["frame_p95_ms"] = Percentile(frame_ms, 0.95);
  state.counters["model_median_ms"] = model_median;
  state.counters["model_p95_ms"] = Percentile(model_ms, 0.95);
  state.counters["own_median_ms"] = Percentile(own_ms, 0.5);
  state.counters["frame_to_model"] = model_median > 0 ? frame_median / model_median : 0.0;
  state.counters["frame_cpu_median_ms"] = Percentile(frame_cpu_ms, 0.5);
  state.counters["model_cpu_median_ms"] = Percentile(model_cpu_ms, 0.5);
  state.counters["own_cpu_median_ms"] = Percentile(own_cpu_ms, 0.5);
}
BENCHMARK(BM_NNOnlyEngine)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The scene post-processing alone (dilated mask, resize, smoothstep, 8-bit conversion) of the
// model's answer on the portrait, at camera sizes, with the benchmark engine's converter.
void BM_PostprocessScene(benchmark::State& state) {
  const Inputs* inputs = LoadInputs();
  if (!inputs) {
    state.SkipWithError("shared models folder not found (VELTO_MODELS_DIR)");
    return;
  }
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat frame;
  cv::resize(inputs->portrait, frame, size, 0, 0, cv::INTER_AREA);
  const qovra_nn_model_traits traits{qovra_color_space_RGB, kModelSide, kModelSide, 0.5f, 0};
  auto converter =
      CreateMCEFullFrameConverter(traits, cv::Size(384, 384), qovra_color_space_BGR, qovra_color_space_GRAY, 255, 0.3f,
                                  0.6f, ModelTraitsSwitchFlag::kNeverChanges, false, 0, false);
  converter->UseLowerThresholdForBin();
  OnnxRtSegmentation segmentation(inputs->model, 1, 1);
  const SegmentedScene scene = segmentation.Segment(converter->PreprocessFrameForNN(frame, 0).clone(), cv::Mat());
  const cv::Mat bin = converter->GetBinFGMaskFromScene(scene, 0).clone();
  const SegmentedMask mask{bin, MaskContours(bin, true)};
  cv::Mat output(size, CV_8UC1, cv::Scalar(0));
  std::vector<double> run_ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    output.setTo(cv::Scalar(0));
    converter->PostprocessScene(scene, mask, size, 1, output);
    run_ms.push_back(Milliseconds(Clock::now() - start));
    benchmark::DoNotOptimize(output.data);
  }
  state.counters["postprocess_median_ms"] = Percentile(run_ms, 0.5);
}
BENCHMARK(BM_PostprocessScene)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The model alone on a prepared input, for comparison with the model's share inside the engine.
void BM_ModelAlone(benchmark::State& state) {
  const Inputs* inputs = LoadInputs();
  if (!inputs) {
    state.SkipWithError("shared models folder not found (VELTO_MODELS_DIR)");
    return;
  }
  OnnxRtSegmentation segmentation(inputs->model, 1, 1);
  cv::Mat rgb, input;
  cv::cvtColor(inputs->portrait, rgb, cv::COLOR_BGR2RGB);
  cv::resize(rgb, input, cv::Size(kModelSide, kModelSide), 0, 0, cv::INTER_LINEAR);
  segmentation.Segment(input, cv::Mat());
  std::vector<double> run_ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto scene = segmentation.Segment(input, cv::Mat());
    run_ms.push_back(Milliseconds(Clock::now() - start));
    benchmark::DoNotOptimize(scene.scores.data);
  }
  state.counters["model_median_ms"] = Percentile(run_ms, 0.5);
  state.counters["model_p95_ms"] = Percentile(run_ms, 0.95);
}
BENCHMARK(BM_ModelAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace qovra

// OpenCV's thread count from OPENCV_FOR_THREADS_NUM, which the OpenCV build here (parallel loops
// on TBB) does not read itself: OPENCV_FOR_THREADS_NUM=1 measures the library on one thread.
int main(int argc, char** argv) {
  if (const char* threads = std::getenv("OPENCV_FOR_THREADS_NUM")) {
    const int count = std::atoi(threads);
    if (count > 0) cv::setNumThreads(count);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("opencv_threads", std::to_string(cv::getNumThreads()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
