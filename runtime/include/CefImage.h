#pragma once

// An image with one representation per scale factor (1x, 2x, ...). PNG and JPEG data are
// checked and their pixel size read from their headers; the image's size in device-independent
// pixels is that of its first representation divided by its scale.

#include <cstddef>

#include "runtime/include/CefBase.h"
#include "runtime/include/CefValue.h"

class CefImage : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefImage> CreateImage();

  virtual bool IsEmpty() = 0;
  virtual bool IsSame(CefRefPtr<CefImage> that) = 0;
  // False when the data is not a PNG (or JPEG) image, or the scale is not positive or
  // already present.
  virtual bool AddPNG(float scale_factor, const void* png_data, std::size_t png_data_size) = 0;
  virtual bool AddJPEG(float scale_factor, const void* jpeg_data, std::size_t jpeg_data_size) = 0;
  virtual std::size_t GetWidth() = 0;
  virtual std::size_t GetHeight() = 0;
  virtual bool HasRepresentation(float scale_factor) = 0;
  virtual bool RemoveRepresentation(float scale_factor) = 0;
  // The representation closest to scale_factor.
  virtual bool GetRepresentationInfo(float scale_factor, float& actual_scale_factor, int& pixel_width,
                                     int& pixel_height) = 0;
  // The encoded bytes of the PNG representation closest to scale_factor; null when there is
  // none.
  virtual CefRefPtr<CefBinaryValue> GetAsPNG(float scale_factor, bool with_transparency, int& pixel_width,
                                             int& pixel_height) = 0;
};
