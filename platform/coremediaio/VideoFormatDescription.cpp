/*
 * Builds a shared format description on request; the caller's old one is dropped first, so a
 * refused size such as 0 by 720 leaves none.
 */
#include "platform/coremediaio/VideoFormatDescription.h"

namespace platform::coremediaio {

OSStatus VideoFormatDescription::create(FourCharCode codecType, std::int32_t width, std::int32_t height,
                                        std::shared_ptr<const VideoFormatDescription>& out) {
  out.reset();
  if (width < 1 || height < 1) return Status::invalidParameter;
  out = std::make_shared<const VideoFormatDescription>(codecType, VideoDimensions{width, height});
  return Status::ok;
}

}  // namespace platform::coremediaio
