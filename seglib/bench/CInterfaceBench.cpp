// Engines made from JSON documents and driven through the exported C interface, as a caller of the
// library runs them: the same engines as the internal cases, plus the interface's own share
// (spans wrapped as image headers, the returned frame refilled, the asynchronous hand-over).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "qovra/qovra_segmentation.h"
#include "seglib/bench/ThreadCpuClock.h"

namespace {

using Clock = std::chrono::steady_clock;
using qovra::bench::ThreadCpuMilliseconds;

constexpr int kStep = 3;       // pixels the person moves per frame in the moving sequence
constexpr int kSequence = 40;  // frames of the sequence, played back and forth

std::string ModelsDir() {
  std::error_code ec;
  const std::filesystem::path dir = VELTO_MODELS_DIR;
  return std::filesystem::is_directory(dir, ec) ? dir.string() : std::string();
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

// The portrait moving sideways at `size`, BGR.
std::vector<cv::Mat> MovingFrames(const std::string& models, const cv::Size& size) {
  const cv::Mat portrait = cv::imread(models + "/portrait_512x512.png", cv::IMREAD_COLOR);
  if (portrait.empty()) return {};
  cv::Mat base;
  cv::resize(portrait, base, cv::Size(size.width + kStep * kSequence, size.height), 0, 0, cv::INTER_LINEAR);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < kSequence; ++i) frames.push_back(base(cv::Rect(kStep * i, 0, size.width, size.height)).clone());
  return frames;
}

qovra_frame_span SpanOf(cv::Mat& image) {
  return qovra_frame_span{image.data,
                          static_cast<uint32_t>(image.cols),
                          static_cast<uint32_t>(image.rows),
                          static_cast<uint32_t>(image.channels()),
                          static_cast<qovra_depth_type>(image.depth()),
                          static_cast<uint64_t>(image.step[0])};
}

// The engine section: BGR frames, the shared 256x256 model with one intra-op and one inter-op
// thread, mask 255, tracking at 384x384 with the default optical flow, and `extra` keys.
std::string Document(const char* mode, const std::string& extra) {
  return std::string(R"({"seglib": {"mce_config": {"engine_mode": ")") + mode + R"(",
      "frames_color_space": "BGR",
      "nn_segmentation": {"nn_segmentation_impl": {"onnxrt": {"model_source": {"onnx_model":
        {"model_path": "${SEGLIB_MODELS_ROOT_PATH}/person_256x256.onnx"}}, "inter_threads": 1, "intra_threads": 1}},
        "size": {"width": 256, "height": 256}},
      "frame_converter_config": {"mask_value": 255},
      "combined_engine_config": {"optflow_config": {"size": {"width": 384, "height": 384}}})" +
         extra + "}}}";
}

class Engine {
 public:
  Engine(const std::string& document, const std::string& models) {
    qovra_mce_config_source_context context{};
    context.models_root_dir = models.c_str();
    if (qovra_mce_engine_create_from_json_string(document.data(), document.size(), &context, &engine_) != 0) {
      engine_ = nullptr;
    }
  }
  ~Engine() {
    if (engine_) qovra_mce_engine_destroy(engine_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  qovra_mce_engine* get() const { return engine_; }

 private:
  qovra_mce_engine* engine_ = nullptr;
};

// `frame_cpu_ms`, the caller thread's CPU time per frame, is left out where the caller waits.
void ReportFrames(benchmark::State& state, const std::vector<double>& frame_ms, int64_t new_masks,
                  const std::vector<double>& frame_cpu_ms = {}) {
  state.counters["frame_median_ms"] = Percentile(frame_ms, 0.5);
  state.counters["frame_p95_ms"] = Percentile(frame_ms, 0.95);
  if (!frame_cpu_ms.empty()) {
    state.counters["frame_cpu_median_ms"] = Percentile(frame_cpu_ms, 0.5);
    state.counters["frame_cpu_p95_ms"] = Percentile(frame_cpu_ms, 0.95);
  }
  state.counters["new_mask_share"] =
      frame_ms.empty() ? 0.0 : static_cast<double>(new_masks) / static_cast<double>(frame_ms.size());
}

// Mode nn_only from JSON, the model on every frame (stability test off), next_frame with the
// engine's returned frame.
void BM_CInterfaceNNOnly(benchmark::State& state) {
  const std::string models = ModelsDir();
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<cv::Mat> frames = models.empty() ? std::vector<cv::Mat>() : MovingFrames(models, size);
  if (frames.empty()) {
    state.SkipWithError("shared models folder not found (VELTO_MODELS_DIR)");
    return;
  }
  Engine engine(Document("nn_only", R"(, "avg_frame_stability_diff_threshold": 0)"), models);
  if (!engine.get()) {
    state.SkipWithError("engine creation failed");
    return;
  }
  qovra_frame_span span = SpanOf(frames[0]);
  qovra_mce_engine_next_frame(engine.get(), &span, nullptr);  // the first frame sets up caches

  std::vector<double> frame_ms;
  std::vector<double> frame_cpu_ms;
  int64_t new_masks = 0;
  std::size_t position = 0;
  for (auto _ : state) {
    span.data = frames[position].data;
    bool new_mask = false;
    const double cpu_start = ThreadCpuMilliseconds();
    const auto start = Clock::now();
    const qovra_frame* mask = qovra_mce_engine_next_frame(engine.get(), &span, &new_mask);
    frame_ms.push_back(Milliseconds(Clock::now() - start));
    frame_cpu_ms.push_back(ThreadCpuMilliseconds() - cpu_start);
    benchmark::DoNotOptimize(mask);
    new_masks += new_mask ? 1 : 0;
    position = (position + 1) % frames.size();
  }
  ReportFrames(state, frame_ms, new_masks, frame_cpu_ms);
}
BENCHMARK(BM_CInterfaceNNOnly)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

// The same engine driven asynchronously: a frame started, then its result waited for, into the
// caller's own output buffer.
void BM_CInterfaceNNOnlyAsync(benchmark::State& state) {
  const std::string models = ModelsDir();
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<cv::Mat> frames = models.empty() ? std::vector<cv::Mat>() : MovingFrames(models, size);
  if (frames.empty()) {
    state.SkipWithError("shared models folder not found (VELTO_MODELS_DIR)");
    return;
  }
  Engine engine(Document("nn_only", R"(, "avg_frame_stability_diff_threshold": 0)"), models);
  if (!engine.get()) {
    state.SkipWithError("engine creation failed");
    return;
  }
  cv::Mat extra_input(size, CV_8UC1, cv::Scalar(0));
  cv::Mat output(size, CV_8UC1, cv::Scalar(0));
  qovra_frame_span frame = SpanOf(frames[0]);
  qovra_frame_span ext_in = SpanOf(extra_input);
  qovra_frame_span ext_out = SpanOf(output);

  std::vector<double> frame_ms;
  int64_t new_masks = 0;
  std::size_t position = 0;
  for (auto _ : state) {
    frame.data = frames[position].data;
    const auto start = Clock::now();
    qovra_mce_engine_next_frame_async(engine.get(), &frame, &ext_in, &ext_out, nullptr, nullptr, nullptr);
    qovra_mce_next_frame_async_result result{};
    qovra_mce_engine_get_async_result(engine.get(), &result);
    frame_ms.push_back(Milliseconds(Clock::now() - start));
    new_masks += result.new_mask ? 1 : 0;
    position = (position + 1) % frames.size();
  }
  ReportFrames(state, frame_ms, new_masks);
}
BENCHMARK(BM_CInterfaceNNOnlyAsync)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();  // the caller's thread waits: its own CPU time says nothing

// Mode combined from JSON with the document's defaults (the IoU rule 0.995, 1.75 and 10, contour
// stability 0.001), tracking at 384x384, the person moving; next_frame_ext_mem into the caller's
// buffer. Timing starts once the first model result is in.
void BM_CInterfaceCombined(benchmark::State& state) {
  const std::string models = ModelsDir();
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<cv::Mat> frames = models.empty() ? std::vector<cv::Mat>() : MovingFrames(models, size);
  if (frames.empty()) {
    state.SkipWithError("shared models folder not found (VELTO_MODELS_DIR)");
    return;
  }
  Engine engine(Document("combined", ""), models);
  if (!engine.get()) {
    state.SkipWithError("engine creation failed");
    return;
  }
  cv::Mat extra_input(size, CV_8UC1, cv::Scalar(0));
  cv::Mat output(size, CV_8UC1, cv::Scalar(0));
  qovra_frame_span frame = SpanOf(frames[0]);
  qovra_frame_span ext_in = SpanOf(extra_input);
  qovra_frame_span ext_out = SpanOf(output);
  // The first model result, with frames paced like a camera's so that its catch-up ends.
  for (int i = 0; i < 1000; ++i) {
    bool new_mask = false;
    qovra_mce_engine_next_frame_ext_mem(engine.get(), &frame, &ext_in, &ext_out, &new_mask);
    if (new_mask) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::vector<double> frame_ms;
  std::vector<double> frame_cpu_ms;
  int64_t new_masks = 0;
  int position = 1;
  int direction = 1;
  for (auto _ : state) {
    frame.data = frames[static_cast<std::size_t>(position)].data;
    bool new_mask = false;
    const double cpu_start = ThreadCpuMilliseconds();
    const auto start = Clock::now();
    qovra_mce_engine_next_frame_ext_mem(engine.get(), &frame, &ext_in, &ext_out, &new_mask);
    frame_ms.push_back(Milliseconds(Clock::now() - start));
    frame_cpu_ms.push_back(ThreadCpuMilliseconds() - cpu_start);
    new_masks += new_mask ? 1 : 0;
    if (position + direction < 0 || position + direction >= kSequence) direction = -direction;
    position += direction;
  }
  ReportFrames(state, frame_ms, new_masks, frame_cpu_ms);
}
BENCHMARK(BM_CInterfaceCombined)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

}  // namespace
