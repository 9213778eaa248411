#pragma once

#include <cstdint>
#include <utility>

#include <opencv2/core/mat.hpp>

#include "qovra/qovra_frame.h"
#include "qovra/qovra_nn_model.h"
#include "seglib/segmentation/impl/async_from_sync_mce.h"

namespace qovra {

// The engine of mode `fake`: answers every frame with one constant mask, a filled disc in the
// middle of the picture.
class FakeMaskCalcEngine final : public AsyncFromSyncMCE<FakeMaskCalcEngine> {
 public:
  // `frames_color_space` is the colour space of the frames to come: the masks of planar frames
  // (YUV420, NV12) have the picture's size, not the size of the frame's matrix.
  FakeMaskCalcEngine(uint8_t mask_value, const qovra_nn_model_traits& model_traits,
                     qovra_color_space frames_color_space);
  ~FakeMaskCalcEngine() override;

  // The cached mask, made at the first call with the flag true; later calls return the same
  // matrix with the flag false, whatever the frame's size.
  std::pair<cv::Mat, bool> NextFrame(const cv::Mat& frame) override;

  // The first call draws the mask into `output` (in output's own element type, first channel
  // only) and returns true; later calls return false and leave `output` alone.
  bool NextFrame(const cv::Mat& frame, const cv::Mat& input, cv::Mat& output) override;

  qovra_nn_model_traits CurrentModelTraits() override;

 private:
  uint8_t mask_value_;
  qovra_nn_model_traits model_traits_;
  qovra_color_space frames_color_space_;
  cv::Mat mask_;
  bool first_frame_pending_ = true;
};

// The size of the picture a frame of the colour space carries.
cv::Size PictureSize(const cv::Mat& frame, qovra_color_space color_space);

// Paints the placeholder disc: centre (columns / 2, rows / 2), radius rows / 4, filled.
void DrawFakeDisc(cv::Mat& image, const cv::Scalar& value);

}  // namespace qovra
