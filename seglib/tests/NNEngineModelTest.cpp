#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "seglib/segmentation/impl/contour_scene_stability_calculator.h"
#include "seglib/segmentation/impl/cpu_load_based_frame_skipping.h"
#include "seglib/segmentation/impl/gaussian_blur.h"
#include "seglib/segmentation/impl/mce_frame_converters.h"
#include "seglib/segmentation/impl/nn_based_mask_calc_engine.h"
#include "seglib/segmentation/impl/onnx_rt_model.h"
#include "seglib/segmentation/impl/onnx_rt_segmentation.h"
#include "seglib/segmentation/impl/temporal_stabilizer.h"
#include "seglib/tests/SyntheticFrames.h"
#include "tests/support/TestSupport.h"

namespace qovra {
namespace {

constexpr int kModelSide = 256;
constexpr float kScoreThreshold = 0.5f;
constexpr uint8_t kMaskValue = 255;

// The NN-only engine as the engine factory builds it with the configuration defaults: BGR camera
// frames, the full-frame converter, contour stability, no frame skipping, a blur of 3.
std::unique_ptr<MaskCalcEngine> MakeEngine(const std::shared_ptr<OnnxRtModel>& model) {
  const qovra_nn_model_traits traits{qovra_color_space_RGB, kModelSide, kModelSide, kScoreThreshold, 0};
  return CreateNNBasedMaskCalcEngine(
      CreateOnnxRtSegmentation(model, 1, 1),
      CreateMCEFullFrameConverter(traits, cv::Size(384, 384), qovra_color_space_BGR, qovra_color_space_GRAY, kMaskValue,
                                  0.3f, 0.6f, ModelTraitsSwitchFlag::kNeverChanges, false, 0, false),
      CreateContourSceneStabilityCalculator(0.001), CreateDisabledFrameSkipping(), CreateDisabledStabilizer(),
      CreateGaussianBlur(3));
}

// The model's own answer: its scores on the frame stretched to the model size, brought back to the
// frame's size and thresholded.
cv::Mat ModelMask(const std::shared_ptr<OnnxRtModel>& model, const cv::Mat& bgr) {
  OnnxRtSegmentation segmentation(model, 1, 1);
  cv::Mat rgb, input;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  cv::resize(rgb, input, cv::Size(kModelSide, kModelSide), 0, 0, cv::INTER_LINEAR);
  cv::Mat scores;
  cv::resize(segmentation.Segment(input, cv::Mat()).scores, scores, bgr.size(), 0, 0, cv::INTER_LINEAR);
  return scores > kScoreThreshold;
}

// The engine's final mask on the portrait scaled to `size` agrees with the model's own answer and
// covers the person.
void CheckPortrait(const cv::Size& size) {
  const auto dir = velto::testing::modelsDir();
  const cv::Mat portrait = cv::imread((dir / "portrait_512x512.png").string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(portrait.empty());
  cv::Mat frame;
  cv::resize(portrait, frame, size, 0, 0, cv::INTER_AREA);

  const auto model = CreateOnnxRtModelFromONNXFile((dir / "person_256x256.onnx").string());
  auto engine = MakeEngine(model);
  auto [mask, new_mask] = engine->NextFrame(frame);
  ASSERT_TRUE(new_mask);
  ASSERT_EQ(mask.size(), size);
  ASSERT_EQ(mask.type(), CV_8UC1);

  const cv::Mat engine_mask = mask >= kMaskValue / 2;
  const cv::Mat expected = ModelMask(model, frame);
  EXPECT_GE(synthetic::IoU(engine_mask, expected), 0.9);

  // Points on the person (face, chest, both arms) and on the background (flag, wall, model
  // spacecraft), in the photograph's 512 x 512 coordinates.
  const auto at = [&](int x, int y) {
    return engine_mask.at<uint8_t>(y * size.height / 512, x * size.width / 512) != 0;
  };
  for (const cv::Point p : {cv::Point(225, 120), cv::Point(200, 330), cv::Point(60, 420), cv::Point(330, 330)}) {
    EXPECT_TRUE(at(p.x, p.y)) << "person at " << p;
  }
  for (const cv::Point p : {cv::Point(20, 30), cv::Point(330, 60), cv::Point(400, 160), cv::Point(480, 40)}) {
    EXPECT_FALSE(at(p.x, p.y)) << "background at " << p;
  }
  const double coverage = cv::countNonZero(engine_mask) / static_cast<double>(size.area());
  EXPECT_GT(coverage, 0.25);
  EXPECT_LT(coverage, 0.75);

  // The same picture again is stable: the mask stands.
  const cv::Mat first = mask.clone();
  engine->NextFrame(frame);
  auto [third, third_new] = engine->NextFrame(frame);
  EXPECT_FALSE(third_new);
  EXPECT_EQ(cv::norm(third, first, cv::NORM_INF), 0.0);
}

TEST(NNEngineModelTest, PortraitAtItsOwnSize) {
  VELTO_REQUIRE_MODELS();
  CheckPortrait(cv::Size(512, 512));
}

TEST(NNEngineModelTest, PortraitScaledTo1280x720) {
  VELTO_REQUIRE_MODELS();
  CheckPortrait(cv::Size(1280, 720));
}

}  // namespace
}  // namespace qovra
