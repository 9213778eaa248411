// C++ wrappers of libqovra_segmentation for callers that hold their frames as OpenCV matrices.
// Each wrapper owns one engine handle and forwards to the exported functions.
#ifndef QOVRA_WRAPPERS_OCV_HPP
#define QOVRA_WRAPPERS_OCV_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <boost/filesystem/path.hpp>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "qovra_export.h"
#include "qovra_fde.h"
#include "qovra_mce.h"
#include "qovra_nn_model.h"

namespace qovra {

// A mask-calculation engine. The constructors throw std::runtime_error "mask calculation engine
// creation failed" when the engine cannot be made (the reason is in the log); every other failure
// is the answer of the export the operation calls.
//
// The first matrix each frame operation is given fixes that argument's size, type and row step,
// as the engine binds its geometry at the first frame; later matrices must keep them (a matrix
// that does not is refused with the failure value, unread). A restart keeps them too.
class QOVRA_API MCEWrapperOCV {
 public:
  explicit MCEWrapperOCV(const qovra_mce_engine_config& config);
  MCEWrapperOCV(const boost::filesystem::path& path, const qovra_mce_config_source_context* context);
  MCEWrapperOCV(const char* json, std::size_t length, const qovra_mce_config_source_context* context);
  ~MCEWrapperOCV();
  MCEWrapperOCV(const MCEWrapperOCV&) = delete;
  MCEWrapperOCV& operator=(const MCEWrapperOCV&) = delete;

  // The mask (a header over the engine's frame, valid until the engine's next frame, restart or
  // destruction: clone it to keep it) and whether it is new; an empty matrix and false on failure.
  std::pair<cv::Mat, bool> NextFrame(const cv::Mat& frame);
  // The mask into `ext_out`: success, then whether the mask is new.
  std::pair<bool, bool> NextFrame(const cv::Mat& frame, const cv::Mat& ext_in, cv::Mat& ext_out);
  // The matrices' memory must stay valid until the frame completes.
  bool NextFrameAsync(const cv::Mat& frame, const cv::Mat& ext_in, cv::Mat& ext_out,
                      qovra_mce_next_frame_async_callback callback, void* user_data, uint64_t* frame_id);
  void GetAsyncResult(qovra_mce_next_frame_async_result& result);
  void WaitForAsyncResult();
  bool WaitForAsyncResult(std::chrono::milliseconds timeout);
  bool NextFrameAsyncInProgress();
  bool CurrentModelTraits(qovra_nn_model_traits& traits);
  void SetLastFrameProcDuration(std::chrono::milliseconds duration);
  // True when the engine was rebuilt with the spec.
  bool Restart(std::size_t spec_index);

 private:
  qovra_mce_engine* engine_ = nullptr;
  qovra_frame_span frame_{};
  qovra_frame_span ext_in_{};
  qovra_frame_span ext_out_{};
};

// A face-detection engine. The constructors throw std::runtime_error "face detection engine
// creation failed" when the engine cannot be made (the reason is in the log).
class QOVRA_API FDEWrapperOCV {
 public:
  explicit FDEWrapperOCV(const qovra_fde_engine_config& config);
  FDEWrapperOCV(const boost::filesystem::path& json_path, const qovra_fde_config_source_context* context);
  FDEWrapperOCV(const char* json_text, std::size_t length, const qovra_fde_config_source_context* context);
  ~FDEWrapperOCV();
  FDEWrapperOCV(const FDEWrapperOCV&) = delete;
  FDEWrapperOCV& operator=(const FDEWrapperOCV&) = delete;

  // The face in `frame`; (0, 0, 0, 0) while none is known or on failure.
  cv::Rect NextFrame(const cv::Mat& frame);

 private:
  qovra_fde_engine* engine_ = nullptr;
};

}  // namespace qovra

#endif  // QOVRA_WRAPPERS_OCV_HPP
