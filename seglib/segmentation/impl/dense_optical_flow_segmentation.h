#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <spdlog/logger.h>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <opencv2/video/tracking.hpp>

#include "qovra/qovra_mce.h"
#include "seglib/segmentation/impl/mask_contours.h"
#include "seglib/segmentation/impl/optical_flow_segmentation.h"
#include "seglib/segmentation/impl/segmentation_types.h"

namespace qovra {

// 1 selects DIS optical flow with the ultrafast preset; any other value Farneback.
enum class DenseOpticalFlowAlgorithmType : int {
  kFarneback = 0,
  kDIS = 1,
};

// A dense optical-flow algorithm that keeps one OpenCV flow object per input size. OpenCV 4.6's
// DIS flow crashes when an object that has run at one size is called at a size with a deeper
// pyramid (192x192 then 384x384, 384x384 then 1280x720), which is what a flow region alternating
// with the whole frame does; an object is therefore never called at two sizes. The few most
// recently used sizes keep their objects.
class DenseFlowAlgorithm {
 public:
  static constexpr std::size_t kMaxInstances = 4;

  explicit DenseFlowAlgorithm(DenseOpticalFlowAlgorithmType type);

  // The flow from `previous` to `next` (8-bit grey, one size) into `flow`, which may be a view
  // into a larger field of the same type. Throws std::invalid_argument for a size the DIS flow
  // cannot run on.
  void Calc(const cv::Mat& previous, const cv::Mat& next, cv::Mat& flow);

  DenseOpticalFlowAlgorithmType type() const { return type_; }
  // The sizes that hold an object now, most recently used first.
  std::vector<cv::Size> Sizes() const;

 private:
  cv::Ptr<cv::DenseOpticalFlow> Create() const;

  DenseOpticalFlowAlgorithmType type_;
  std::list<std::pair<cv::Size, cv::Ptr<cv::DenseOpticalFlow>>> instances_;
};

// Whether the DIS flow (the ultrafast preset) can run on images of `size`. The matrix library's
// DIS picks its pyramid from the width alone when the image is small, and then reads outside its
// buffers for long, low images (for example 40 x 8 or 100 x 14). Those sizes, and the very small
// ones it refuses itself, are outside; so are 160 x 8 to 9 and wider, which it happens to survive.
bool DISFlowHandlesSize(cv::Size size);

// The flow between two tracking frames into `flow`. With a region of at least 12 x 12 pixels only
// the region is computed, and the rest of the field is zero (no motion); otherwise, and for a
// region the DIS flow cannot run on, the whole frames are.
void ComputeFlow(const cv::Mat& previous, const cv::Mat& next, cv::Mat& flow, DenseFlowAlgorithm& algorithm,
                 const std::optional<cv::Rect>& region);

// Moves every contour point by the flow at the point. Points on a border do not move across that
// border's axis; sub-pixel motion accumulates in the float outlines. Throws std::out_of_range for a
// point outside the field.
void ApplyFlowToContours(const cv::Mat& flow, MaskContours& contours);

// Moves every contour point by the strongest flow, per component, inside the eroded mask near the
// point (windows of pool_size, then twice and four times as large while nothing was found);
// components below the motion threshold are ignored.
void ApplyFlowToContours(const cv::Mat& flow, const cv::Mat& mask, MaskContours& contours,
                         const qovra_mce_of_pooling_config& pooling);

// The work matrices of the pooled flow application, kept from call to call: the eroded mask (kept
// while `eroded_current` says it belongs to the mask given) and the flow magnitudes inside it.
struct PoolingScratch {
  cv::Mat eroded;
  bool eroded_current = false;
  cv::Mat magnitudes[2];
};

// The same with the segmenter's work matrices; the mask is eroded again unless the scratch holds
// its eroded image.
void ApplyFlowToContours(const cv::Mat& flow, const cv::Mat& mask, MaskContours& contours,
                         const qovra_mce_of_pooling_config& pooling, PoolingScratch& scratch);

// Pulls every point strictly inside the image by stiffness x its correction (one N x 1 two-channel
// float matrix per outline).
void ApplyRigidCorrectionsToContours(MaskContours& contours, const std::vector<cv::Mat>& corrections, int rows,
                                     int columns, const qovra_mce_of_rigid_model_config& config);

// The box around the mask's outlines widened by the margin, when the outlines cover less than
// `max_previous_area` of the frame and the box less than `max_estimated_area`.
std::optional<cv::Rect> GetNextBBoxFromPreviousMask(const SegmentedMask& mask, const cv::Size& frame_size,
                                                    float max_previous_area, float max_estimated_area, float margin);

// The union of the outlines' bounding boxes when it covers less than `max_area` of the frame.
std::optional<cv::Rect> GetSegmentationContourBBox(const MaskContours& contours, const cv::Size& frame_size,
                                                   float max_area);

// The box widened by the margin on every side, kept inside the frame, when it covers less than
// `max_area` of the frame.
std::optional<cv::Rect> GetNextBBoxFromPrevious(const cv::Rect& box, const cv::Size& frame_size, float margin,
                                                float max_area);

// Moves one mask by one frame on the caller's thread.
class DenseOpticalFlowSegmentation final : public OpticalFlowSegmentation {
 public:
  DenseOpticalFlowSegmentation(uint8_t mask_value, DenseOpticalFlowAlgorithmType type,
                               const qovra_mce_of_config& config);

  void SetReferenceMask(const SegmentedMask& mask) override;

  // The returned image lives in one of two buffers of this object: the next call overwrites it
  // unless that call is given this very mask, in which case the call after it does.
  SegmentedMask Segment(const cv::Mat& previous_frame, SegmentedMask mask, const cv::Mat& frame) override;

  const DenseFlowAlgorithm& algorithm() const { return algorithm_; }
  const cv::Mat& flow() const { return flow_; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  DenseFlowAlgorithm algorithm_;
  cv::Mat flow_;
  uint8_t mask_value_;
  qovra_mce_of_config config_;
  RigidModel rigid_model_;
  std::vector<uint8_t> buffers_[2];
  int current_buffer_ = 0;
  PoolingScratch pooling_;
};

// Carries a mask over a run of frames while a model update catches up.
class DenseOpticalFlowBatchSegmentation final : public OpticalFlowBatchSegmentation {
 public:
  DenseOpticalFlowBatchSegmentation(uint8_t mask_value, DenseOpticalFlowAlgorithmType type,
                                    const qovra_mce_of_config& config);

  void Reset(const cv::Mat& frame, SegmentedMask mask) override;
  // The flow field, shared.
  cv::Mat NextFrame(const cv::Mat& frame) override;
  // A copy of the mask reached so far; its image is redrawn from the outlines when they moved.
  SegmentedMask Mask() override;

  bool BoxTrackingOff() const { return box_tracking_off_; }
  const DenseFlowAlgorithm& algorithm() const { return algorithm_; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  DenseFlowAlgorithm algorithm_;
  cv::Mat previous_frame_;
  cv::Mat flow_;
  SegmentedMask mask_;
  uint8_t mask_value_;
  qovra_mce_of_config config_;
  RigidModel rigid_model_;
  bool mask_image_current_ = true;
  bool box_tracking_off_ = true;
  // The mask image does not change between Reset or Mask() and the next redraw: its erosion is
  // kept.
  PoolingScratch pooling_;
};

std::unique_ptr<OpticalFlowSegmentation> CreateDenseOpticalFlowSegmentation(uint8_t mask_value,
                                                                            DenseOpticalFlowAlgorithmType type,
                                                                            const qovra_mce_of_config& config);

std::unique_ptr<OpticalFlowBatchSegmentation> CreateDenseOpticalFlowBatchSegmentation(
    uint8_t mask_value, DenseOpticalFlowAlgorithmType type, const qovra_mce_of_config& config);

}  // namespace qovra
