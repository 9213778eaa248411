// Caller-side latency of the combined engine with the real model at camera sizes, over the
// portrait moving a few pixels per frame, and how often a new model result arrives. The NN-only
// engine's figures come from the same run (SeglibBench.cpp).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "qovra/qovra_mce.h"
#include "seglib/bench/BenchSupport.h"
#include "seglib/segmentation/impl/combined_mask_calc_engine.h"
#include "seglib/segmentation/impl/contour_scene_stability_calculator.h"
#include "seglib/segmentation/impl/cpu_load_based_frame_skipping.h"
#include "seglib/segmentation/impl/dense_optical_flow_segmentation.h"
#include "seglib/segmentation/impl/iou_model_update_decision.h"
#include "seglib/segmentation/impl/mce_frame_converters.h"
#include "seglib/segmentation/impl/onnx_rt_model.h"
#include "seglib/segmentation/impl/onnx_rt_segmentation.h"

namespace qovra {
namespace {

using bench::Clock;
using bench::Inputs;
using bench::LoadInputs;
using bench::Milliseconds;
using bench::MovingFrames;
using bench::Percentile;
using bench::ThreadCpuMilliseconds;

// Forwards to the model and records each run's duration; runs happen on the engine's pool.
class CountingSegmentation final : public Segmentation {
 public:
  explicit CountingSegmentation(std::unique_ptr<Segmentation> inner) : inner_(std::move(inner)) {}
  SegmentedScene Segment(const cv::Mat& frame, const cv::Mat& input) override {
    const auto start = Clock::now();
    SegmentedScene scene = inner_->Segment(frame, input);
    const double ms = Milliseconds(Clock::now() - start);
    std::lock_guard<std::mutex> lock(mutex_);
    durations_.push_back(ms);
    return scene;
  }
  std::vector<double> Durations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return durations_;
  }

 private:
  std::unique_ptr<Segmentation> inner_;
  std::mutex mutex_;
  std::vector<double> durations_;
};

// Forwards to the catch-up's batch optical flow and sums the time of every call, on the wall clock
// and on the pool thread's CPU clock; the frames are the queued frames it carried the model's mask
// through. Calls happen on the engine's pool.
class TimedBatchFlow final : public OpticalFlowBatchSegmentation {
 public:
  explicit TimedBatchFlow(std::unique_ptr<OpticalFlowBatchSegmentation> inner) : inner_(std::move(inner)) {}
  void Reset(const cv::Mat& frame, SegmentedMask mask) override {
    const double cpu_start = ThreadCpuMilliseconds();
    const auto start = Clock::now();
    inner_->Reset(frame, std::move(mask));
    Add(Clock::now() - start, ThreadCpuMilliseconds() - cpu_start, 0);
  }
  cv::Mat NextFrame(const cv::Mat& frame) override {
    const double cpu_start = ThreadCpuMilliseconds();
    const auto start = Clock::now();
    cv::Mat flow = inner_->NextFrame(frame);
    Add(Clock::now() - start, ThreadCpuMilliseconds() - cpu_start, 1);
    return flow;
  }
  SegmentedMask Mask() override {
    const double cpu_start = ThreadCpuMilliseconds();
    const auto start = Clock::now();
    SegmentedMask mask = inner_->Mask();
    Add(Clock::now() - start, ThreadCpuMilliseconds() - cpu_start, 0);
    return mask;
  }
  struct Totals {
    double wall_ms = 0.0;
    double cpu_ms = 0.0;
    int64_t frames = 0;
  };
  Totals Sums() {
    std::lock_guard<std::mutex> lock(mutex_);
    return totals_;
  }

 private:
  void Add(Clock::duration d, double cpu_ms, int64_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    totals_.wall_ms += Milliseconds(d);
    totals_.cpu_ms += cpu_ms;
    totals_.frames += frames;
  }

  std::unique_ptr<OpticalFlowBatchSegmentation> inner_;
  std::mutex mutex_;
  Totals totals_;
};

// The engine of mode combined with the configuration defaults: BGR frames, the full-frame
// converter with alpha thresholds 0.3 and 0.6, tracking at 384x384 with the default optical flow,
// contour stability 0.001, the IoU rule 0.995, 1.75 and 10, no frame skipping; the model with one
// intra-op and one inter-op thread.
void BM_CombinedEngine(benchmark::State& state) {
  const Inputs* inputs = LoadInputs();
  if (!inputs) {
    state.SkipWithError("shared models folder not found (VELTO_MODELS_DIR)");
    return;
  }
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::vector<cv::Mat> frames = MovingFrames(inputs->portrait, size);

  const qovra_nn_model_traits traits{qovra_color_space_RGB, 256, 256, 0.5f, 0};
  const qovra_mce_of_config of_config = qovra_mce_create_default_of_config();
  auto counting = std::make_unique<CountingSegmentation>(CreateOnnxRtSegmentation(inputs->model, 1, 1));
  CountingSegmentation& model = *counting;
  auto timed_flow = std::make_unique<TimedBatchFlow>(
      CreateDenseOpticalFlowBatchSegmentation(255, DenseOpticalFlowAlgorithmType::kDIS, of_config));
  TimedBatchFlow& batch_flow = *timed_flow;
  CombinedMaskCalcEngine engine(
      std::move(counting), std::move(timed_flow),
      CreateDenseOpticalFlowSegmentation(255, DenseOpticalFlowAlgorithmType::kDIS, of_config),
      CreateMCEFullFrameConverter(traits, cv::Size(384, 384), qovra_color_space_BGR, qovra_color_space_GRAY, 255, 0.3f,
                                  0.6f, ModelTraitsSwitchFlag::kNeverChanges, false, 0, false),
      CreateContourSceneStabilityCalculator(0.001), CreateDisabledFrameSkipping(),
      CreateIOUModelUpdateDecision(0.995, 1.75, 10.0));
  engine.NextFrame(frames[0]);
  engine.WaitForModelUpdate();  // the first model result; later frames are answered at once
  const std::size_t runs_before = model.Durations().size();
  const TimedBatchFlow::Totals flow_before = batch_flow.Sums();

  std::vector<double> frame_ms;
  std::vector<double> frame_cpu_ms;
  int64_t new_masks = 0;
  int position = 1;
  int direction = 1;
  const auto loop_start = Clock::now();
  for (auto _ : state) {
    const cv::Mat& frame = frames[static_cast<std::size_t>(position)];
    const double cpu_start = ThreadCpuMilliseconds();
    const auto start = Clock::now();
    auto result = engine.NextFrame(frame);
    frame_ms.push_back(Milliseconds(Clock::now() - start));
    frame_cpu_ms.push_back(ThreadCpuMilliseconds() - cpu_start);
    benchmark::DoNotOptimize(result.first.data);
    new_masks += result.second ? 1 : 0;
    if (position + direction < 0 || position + direction >= bench::kSequence) direction = -direction;
    position += direction;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - loop_start).count();
  engine.WaitForModelUpdate();

  const TimedBatchFlow::Totals flow = batch_flow.Sums();
  const int64_t caught_up = flow.frames - flow_before.frames;
  const std::vector<double> runs = model.Durations();
  const std::vector<double> loop_runs(runs.begin() + static_cast<std::ptrdiff_t>(runs_before), runs.end());
  const double frames_done = static_cast<double>(frame_ms.size());
  state.counters["frame_median_ms"] = Percentile(frame_ms, 0.5);
  state.counters["frame_p95_ms"] = Percentile(frame_ms, 0.95);
  const double model_median = Percentile(loop_runs, 0.5);
  state.counters["model_median_ms"] = model_median;
  state.counters["frame_to_model"] = model_median > 0 ? Percentile(frame_ms, 0.5) / model_median : 0.0;
  state.counters["results_per_100_frames"] =
      frames_done > 0 ? 100.0 * static_cast<double>(loop_runs.size()) / frames_done : 0.0;
  state.counters["results_per_s"] = seconds > 0 ? static_cast<double>(loop_runs.size()) / seconds : 0.0;
  state.counters["catch_up_ms_per_frame"] =
      caught_up > 0 ? (flow.wall_ms - flow_before.wall_ms) / static_cast<double>(caught_up) : 0.0;
  state.counters["catch_up_cpu_ms_per_frame"] =
      caught_up > 0 ? (flow.cpu_ms - flow_before.cpu_ms) / static_cast<double>(caught_up) : 0.0;
  state.counters["frame_cpu_median_ms"] = Percentile(frame_cpu_ms, 0.5);
  state.counters["frame_cpu_p95_ms"] = Percentile(frame_cpu_ms, 0.95);
  state.counters["caught_up_per_result"] =
      loop_runs.empty() ? 0.0 : static_cast<double>(caught_up) / static_cast<double>(loop_runs.size());
  state.counters["new_mask_share"] = frames_done > 0 ? static_cast<double>(new_masks) / frames_done : 0.0;
}
BENCHMARK(BM_CombinedEngine)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace qovra
