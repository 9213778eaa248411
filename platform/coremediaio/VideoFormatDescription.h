#pragma once

#include "platform/coremediaio/Types.h"

#include <memory>

namespace platform::coremediaio {

// The format of video samples: a codec (pixel format) code and dimensions. Immutable, shared.
class VideoFormatDescription {
 public:
  // Status 0 and a description, or invalidParameter for a size below 1 (and no description).
  // Any codec code is accepted, as the platform does.
  static OSStatus create(FourCharCode codecType, std::int32_t width, std::int32_t height,
                         std::shared_ptr<const VideoFormatDescription>& out);

  VideoFormatDescription(FourCharCode codecType, VideoDimensions dimensions)
      : codecType_(codecType), dimensions_(dimensions) {}

  FourCharCode mediaSubType() const { return codecType_; }
  FourCharCode codecType() const { return codecType_; }
  VideoDimensions dimensions() const { return dimensions_; }

  friend bool operator==(const VideoFormatDescription&, const VideoFormatDescription&) = default;

 private:
  FourCharCode codecType_;
  VideoDimensions dimensions_;
};

using VideoFormatDescriptionRef = std::shared_ptr<const VideoFormatDescription>;

}  // namespace platform::coremediaio
