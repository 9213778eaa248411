#pragma once

#include "platform/appkit/Geometry.h"
#include "platform/appkit/Image.h"

#include <memory>
#include <optional>

namespace Common {

// The failure of resizing an image to a size that is not positive in both dimensions.
enum class NSImageError { invalidSize };

// The image as JPEG: its TIFF representation made into a bitmap and encoded with the
// encoder's default quality. None when a step fails.
std::optional<platform::appkit::Data> jpegData(const platform::appkit::Image& image);

// A new image of that size with the whole image drawn into it (a template exactly when the
// image is one). Throws NSImageError::invalidSize unless both dimensions are above 0.
std::shared_ptr<platform::appkit::Image> resized(const platform::appkit::Image& image, platform::appkit::Size toSize);

// resized() to the image's size fitted into `toSize` and rounded (halves away from zero).
std::shared_ptr<platform::appkit::Image> scaled(const platform::appkit::Image& image, platform::appkit::Size toSize);

// The size times the smaller of the two ratios to `toSize`, each dimension rounded when asked
// (halves away from zero); the size itself unless both its dimensions are above 0.
platform::appkit::Size scaled(platform::appkit::Size size, platform::appkit::Size toSize, bool rounded);

}  // namespace Common
