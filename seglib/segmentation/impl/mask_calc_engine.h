#pragma once

#include <cstdint>
#include <functional>
#include <system_error>
#include <utility>

#include <opencv2/core/mat.hpp>

#include "qovra/qovra_mce.h"
#include "qovra/qovra_nn_model.h"

namespace qovra {

// A complete mask-calculation engine. Synchronous calls run on the caller's thread and must not
// overlap; asynchronous frames run one at a time on the engine's worker thread.
class MaskCalcEngine {
 public:
  // The outcome of one asynchronous frame.
  struct NextFrameAsyncResult {
    // 0 in the system category for a processed frame; before any frame has finished 22 (EINVAL)
    // in the generic category; a frame whose processing failed QOVRA_MCE_ASYNC_FRAME_FAILED.
    std::error_code error{QOVRA_MCE_ASYNC_NO_RESULT, std::generic_category()};
    uint64_t frame_id = 0;
    bool new_mask = false;
  };

  using NextFrameAsyncCallback = std::function<void(NextFrameAsyncResult)>;

  virtual ~MaskCalcEngine() = default;

  // The mask (sharing the engine's output, valid until the next call) and whether it is new.
  virtual std::pair<cv::Mat, bool> NextFrame(const cv::Mat& frame) = 0;

  // True when `output` now holds this frame's mask; otherwise it holds what it held before, or
  // zeros where the engine says so.
  virtual bool NextFrame(const cv::Mat& frame, const cv::Mat& input, cv::Mat& output) = 0;

  // Runs the previous form on the worker thread. False while a frame is in flight. The matrices
  // are referenced, not copied, and must stay valid until the frame completes. Every call hands
  // out a new id through `frame_id`, counting from 1.
  virtual bool NextFrameAsync(const cv::Mat& frame, const cv::Mat& input, cv::Mat& output,
                              NextFrameAsyncCallback callback, uint64_t& frame_id) = 0;

  // Waits until no frame is in flight, then returns the last stored result.
  virtual NextFrameAsyncResult GetAsyncResult() = 0;

  // Waits until no frame is in flight.
  virtual void WaitForAsyncResult() = 0;

  // True when a frame is still in flight after the time-out.
  virtual bool WaitForAsyncResult(int64_t timeout_ms) = 0;

  virtual bool NextFrameAsyncInProgress() = 0;

  virtual qovra_nn_model_traits CurrentModelTraits() = 0;
};

}  // namespace qovra
