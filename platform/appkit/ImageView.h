#pragma once

#include <memory>
#include <optional>

#include "platform/appkit/Color.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

// A view that shows an image, or nothing; a template image (a symbol) takes the tint colour.
class ImageView : public View {
 public:
  explicit ImageView(Rect frame = {}) : View(frame, "NSImageView") {}

  const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image) { image_ = std::move(image); }
  // None: the platform's own.
  const std::optional<Color>& contentTintColor() const { return contentTintColor_; }
  void setContentTintColor(std::optional<Color> color) { contentTintColor_ = std::move(color); }

 private:
  std::shared_ptr<Image> image_;
  std::optional<Color> contentTintColor_;
};

}  // namespace platform::appkit
