#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/Color.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/GraphicsContext.h"

namespace platform::appkit {

namespace detail {
struct Bitmap;
}

using Data = std::vector<std::uint8_t>;

struct Pixel {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

// What the platform raises when an image without a drawable size takes the drawing focus.
class ImageCacheException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a symbol image is drawn: in palette rendering, its layers take these colours in order.
struct ImageSymbolConfiguration {
  std::vector<Color> paletteColors;

  static ImageSymbolConfiguration configurationWithPaletteColors(std::vector<Color> colors) {
    return ImageSymbolConfiguration{std::move(colors)};
  }
  friend bool operator==(const ImageSymbolConfiguration&, const ImageSymbolConfiguration&) = default;
};

// An image: a size in points and, once it has content, one bitmap of RGBA pixels, one pixel per
// point (a fractional size is rounded, and a positive one gives at least one pixel). A system
// symbol image keeps its symbol's name (headless, nothing draws it: it has no content) and the
// symbol configuration it was made with. Copies of an image share nothing. Main thread only.
class Image {
 public:
  // An image of that size without content until something is drawn into it.
  explicit Image(Size size);
  Image(const Image& other);
  Image& operator=(const Image& other);
  ~Image();

  // An image decoded from encoded data (PNG, JPEG, TIFF, BMP); null when it cannot be decoded.
  static std::shared_ptr<Image> fromData(const Data& data);
  // The main bundle's image resource of that name (PNG, then JPEG); null when there is none or
  // it does not decode. A name with folders ("Symbols/Connected", an asset of the catalogue's
  // "Symbols" folder) is looked up in those folders of the resources.
  static std::shared_ptr<Image> named(std::string_view name);
  // The system symbol of that name ("checkmark.circle"), 16 by 16 points, a template image.
  static std::shared_ptr<Image> systemSymbol(std::string_view symbolName,
                                             std::string_view accessibilityDescription = {});
  // An image of that size filled with one colour.
  static std::shared_ptr<Image> filled(Size size, Pixel pixel);
  // An image over BGRA rows (8 bits per channel) that `owner` keeps alive, without a copy, one
  // point per pixel; null for an empty size or rows too short.
  static std::shared_ptr<Image> withBGRAPixels(int width, int height, std::size_t bytesPerRow,
                                               const std::uint8_t* pixels, std::shared_ptr<const void> owner);

  // The name the image was found under (named()); empty for others.
  const std::string& name() const { return name_; }
  // The system symbol's name; empty for an image that is none.
  const std::string& symbolName() const { return symbolName_; }
  const std::string& accessibilityDescription() const { return accessibilityDescription_; }
  const std::optional<ImageSymbolConfiguration>& symbolConfiguration() const { return symbolConfiguration_; }
  // A copy drawn with the configuration.
  std::shared_ptr<Image> withSymbolConfiguration(ImageSymbolConfiguration configuration) const;

  Size size() const { return size_; }
  void setSize(Size size) { size_ = size; }
  bool isTemplate() const { return template_; }
  void setTemplate(bool isTemplate) { template_ = isTemplate; }

  bool hasContent() const { return static_cast<bool>(bitmap_); }
  int pixelsWide() const;
  int pixelsHigh() const;
  // None outside the bitmap or without content.
  std::optional<Pixel> pixelAt(int x, int y) const;

  // Makes this image the target of draw() calls until unlockFocus(), giving it a transparent
  // bitmap of its size when it has none. Throws ImageCacheException when the size is not
  // positive in both dimensions.
  void lockFocus();
  void unlockFocus();

  // Draws the `from` part of this image (all of it when `from` is empty) into the `in` part of
  // the image holding the drawing focus, scaled to fit, with the opacity `fraction`. Does
  // nothing without content or without a focused image.
  void draw(const Rect& in, const Rect& from, CompositingOperation operation, double fraction) const;

  // The content as TIFF data; none without content.
  std::optional<Data> tiffRepresentation() const;

 private:
  friend class BitmapImageRep;
  Size size_;
  bool template_ = false;
  std::string name_;
  std::string symbolName_;
  std::string accessibilityDescription_;
  std::optional<ImageSymbolConfiguration> symbolConfiguration_;
  std::unique_ptr<detail::Bitmap> bitmap_;
};

enum class TIFFCompression { none = 1, lzw = 5, packBits = 32773 };

// A bitmap made from image data, which encodes into the common file types.
class BitmapImageRep {
 public:
  enum class FileType { tiff = 0, bmp = 1, gif = 2, jpeg = 3, png = 4 };
  struct Properties {
    std::optional<TIFFCompression> compressionMethod;
    // JPEG quality from 0 to 1; the encoder's default without it.
    std::optional<double> compressionFactor;
  };

  // None when the data cannot be decoded.
  static std::optional<BitmapImageRep> imageRep(const Data& data);

  BitmapImageRep(const BitmapImageRep& other);
  BitmapImageRep& operator=(const BitmapImageRep& other);
  BitmapImageRep(BitmapImageRep&&) noexcept;
  BitmapImageRep& operator=(BitmapImageRep&&) noexcept;
  ~BitmapImageRep();

  int pixelsWide() const;
  int pixelsHigh() const;
  // The bitmap encoded as the file type (JPEG without the alpha channel); none when the
  // encoder fails or the type is not supported (GIF).
  std::optional<Data> representation(FileType type, const Properties& properties = {}) const;

 private:
  explicit BitmapImageRep(std::unique_ptr<detail::Bitmap> bitmap);
  std::unique_ptr<detail::Bitmap> bitmap_;
};

}  // namespace platform::appkit
