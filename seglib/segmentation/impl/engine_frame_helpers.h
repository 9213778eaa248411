#pragma once

#include <opencv2/core.hpp>

#include "seglib/segmentation/impl/mce_base_converter.h"

namespace qovra {

// True when the matrix's pixels are not its alone: caller memory, or memory that another matrix
// (a converter's cache or work matrix) also holds and may overwrite with the next frame.
inline bool SharesPixels(const cv::Mat& matrix) { return matrix.u == nullptr || matrix.u->refcount > 1; }

// The matrix itself when its pixels are its own, otherwise a copy that is.
inline cv::Mat KeepOwned(cv::Mat matrix) { return SharesPixels(matrix) ? matrix.clone() : matrix; }

// The size of the picture a frame carries: the 4:2:0 layouts hold it in two thirds of the rows.
inline cv::Size FinalMaskSize(const MCEFrameConverter& converter, const cv::Size& frame_size) {
  if (const auto* base = dynamic_cast<const MCEBaseConverter*>(&converter)) return base->GetMaskFinalSize(frame_size);
  return frame_size;
}

}  // namespace qovra
