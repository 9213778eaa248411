/*
 * Keeps image content as 8-bit BGRA OpenCV matrices: decoding brings encoded data to that layout,
 * drawing blends one such bitmap into another, and encoding starts from it. Drawing goes to the
 * top of one focus stack shared by the images, which lockFocus pushes to and unlockFocus and the
 * destructor remove from. Copying a cv::Mat shares its pixels, so copies of an image clone them,
 * and memory kept by an owner is cloned before it is drawn into.
 */
#include "platform/appkit/Image.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/foundation/Bundle.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace platform::appkit {

namespace detail {

// BGRA, 8 bits per channel, not premultiplied; over memory that `owner` keeps, when set.
struct Bitmap {
  cv::Mat pixels;
  std::shared_ptr<const void> owner = nullptr;
};

}  // namespace detail

namespace {

// Rounds to whole pixels but keeps a positive length from vanishing: 0.3 gives 1, 2.5 gives 3, and
// zero, a negative value or NaN gives 0.
int pixelCount(double points) { return points > 0 ? std::max(1, static_cast<int>(std::lround(points))) : 0; }

// Brings the decoder's result to four 8-bit channels, which pixelAt and draw rely on when they
// read a pixel as a Vec4b. Empty or undecodable data, and depths other than unsigned 8 or 16 bits,
// give null.
std::unique_ptr<detail::Bitmap> decode(const Data& data) {
  if (data.empty()) return nullptr;
  cv::Mat decoded;
  try {
    // A one-row matrix header over the caller's bytes, not a copy. The const_cast is needed
    // because cv::Mat takes a non-const pointer; imdecode only reads them.
    decoded = cv::imdecode(cv::Mat(1, static_cast<int>(data.size()), CV_8UC1, const_cast<std::uint8_t*>(data.data())),
                           cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return nullptr;
  }
  if (decoded.empty()) return nullptr;
  // 65535 / 257 is 255, so the full 16-bit range lands on the full 8-bit range; 32896 becomes 128.
  if (decoded.depth() == CV_16U) decoded.convertTo(decoded, CV_8U, 1.0 / 257);
  if (decoded.depth() != CV_8U) return nullptr;
  cv::Mat bgra;
  switch (decoded.channels()) {
    case 1:
      cv::cvtColor(decoded, bgra, cv::COLOR_GRAY2BGRA);
      break;
    case 3:
      cv::cvtColor(decoded, bgra, cv::COLOR_BGR2BGRA);
      break;
    case 4:
      bgra = decoded;
      break;
    default:
      return nullptr;
  }
  return std::make_unique<detail::Bitmap>(detail::Bitmap{bgra});
}

// The last entry receives the drawing. The pointers own nothing, so an image has to take itself
// off before it goes away.
std::vector<Image*>& focusStack() {
  static std::vector<Image*> stack;
  return stack;
}

// Origin and size are rounded separately, so a width of 0.4 becomes 0, which draw treats as empty.
cv::Rect toPixels(const Rect& rect) {
  return cv::Rect(static_cast<int>(std::lround(rect.origin.x)), static_cast<int>(std::lround(rect.origin.y)),
                  static_cast<int>(std::lround(rect.size.width)), static_cast<int>(std::lround(rect.size.height)));
}

}  // namespace

Image::Image(Size size) : size_(size) {}

std::shared_ptr<Image> Image::withBGRAPixels(int width, int height, std::size_t bytesPerRow, const std::uint8_t* pixels,
                                             std::shared_ptr<const void> owner) {
  // A row needs four bytes per pixel, so a width of 10 needs at least 40; a larger bytesPerRow is
  // padding that the matrix steps over.
  if (width <= 0 || height <= 0 || !pixels || bytesPerRow < static_cast<std::size_t>(width) * 4) return nullptr;
  auto image = std::make_shared<Image>(Size{static_cast<double>(width), static_cast<double>(height)});
  image->bitmap_ = std::make_unique<detail::Bitmap>(detail::Bitmap{
      cv::Mat(height, width, CV_8UC4, const_cast<std::uint8_t*>(pixels), bytesPerRow), std::move(owner)});
  return image;
}

Image::Image(const Image& other)
    : size_(other.size_),
      template_(other.template_),
      name_(other.name_),
      symbolName_(other.symbolName_),
      accessibilityDescription_(other.accessibilityDescription_),
      symbolConfiguration_(other.symbolConfiguration_) {
  // The clone gets no owner, since its pixels belong to the copy itself.
  if (other.bitmap_) bitmap_ = std::make_unique<detail::Bitmap>(detail::Bitmap{other.bitmap_->pixels.clone()});
}

Image& Image::operator=(const Image& other) {
  if (this != &other) {
    // Everything that can fail happens in this copy; the moves after it do not throw, so a failed
    // assignment leaves the image as it was.
    Image copy(other);
    size_ = copy.size_;
    template_ = copy.template_;
    name_ = std::move(copy.name_);
    symbolName_ = std::move(copy.symbolName_);
    accessibilityDescription_ = std::move(copy.accessibilityDescription_);
    symbolConfiguration_ = std::move(copy.symbolConfiguration_);
    bitmap_ = std::move(copy.bitmap_);
  }
  return *this;
}

// Keeps draw from reaching a destroyed image. An image locked more than once has several entries,
// and erase removes them all.
Image::~Image() { std::erase(focusStack(), this); }

std::shared_ptr<Image> Image::named(std::string_view name) {
  const auto bundle = foundation::Bundle::main();
  if (!bundle || name.empty()) return nullptr;
  // "Symbols/Connected": the file "Connected" in the resources' folder "Symbols" (the bundle
  // refuses a folder that climbs out of the resources).
  const auto slash = name.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash);
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // A name ending in a slash names a folder but no file.
  if (file.empty()) return nullptr;
  for (const char* type : {"png", "jpg", "jpeg"}) {
    const auto url = bundle->urlForResource(file, type, folder);
    if (!url) continue;
    std::ifstream in(*url, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Data data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A resource that is found but does not decode does not end the search; the next type is
    // tried.
    if (auto image = fromData(data)) {
      image->name_ = std::string(name);
      return image;
    }
  }
  return nullptr;
}

std::shared_ptr<Image> Image::systemSymbol(std::string_view symbolName, std::string_view accessibilityDescription) {
  auto image = std::make_shared<Image>(Size{16, 16});
  image->symbolName_ = std::string(symbolName);
  image->accessibilityDescription_ = std::string(accessibilityDescription);
  image->template_ = true;
  return image;
}

std::shared_ptr<Image> Image::withSymbolConfiguration(ImageSymbolConfiguration configuration) const {
  auto image = std::make_shared<Image>(*this);
  image->symbolConfiguration_ = std::move(configuration);
  return image;
}

std::shared_ptr<Image> Image::fromData(const Data& data) {
  auto bitmap = decode(data);
  if (!bitmap) return nullptr;
  auto image =
      std::make_shared<Image>(Size{static_cast<double>(bitmap->pixels.cols), static_cast<double>(bitmap->pixels.rows)});
  image->bitmap_ = std::move(bitmap);
  return image;
}

std::shared_ptr<Image> Image::filled(Size size, Pixel pixel) {
  auto image = std::make_shared<Image>(size);
  const int wide = pixelCount(size.width);
  const int high = pixelCount(size.height);
  if (wide > 0 && high > 0) {
    // The scalar follows the matrix's channel order, so blue comes first.
    image->bitmap_ = std::make_unique<detail::Bitmap>(
        detail::Bitmap{cv::Mat(high, wide, CV_8UC4, cv::Scalar(pixel.blue, pixel.green, pixel.red, pixel.alpha))});
  }
  return image;
}

int Image::pixelsWide() const { return bitmap_ ? bitmap_->pixels.cols : 0; }
int Image::pixelsHigh() const { return bitmap_ ? bitmap_->pixels.rows : 0; }

std::optional<Pixel> Image::pixelAt(int x, int y) const {
  if (!bitmap_ || x < 0 || y < 0 || x >= bitmap_->pixels.cols || y >= bitmap_->pixels.rows) return std::nullopt;
  // OpenCV takes the row before the column, and red and blue swap places on the way from BGRA to
  // Pixel.
  const auto& p = bitmap_->pixels.at<cv::Vec4b>(y, x);
  return Pixel{p[2], p[1], p[0], p[3]};
}

void Image::lockFocus() {
  // Written as negated comparisons so that NaN is refused too; a test for <= 0 would let it
  // through.
  if (!(size_.width > 0) || !(size_.height > 0))
    throw ImageCacheException("cannot lock focus on an image without a drawable size");
  if (!bitmap_) {
    // Only an image without a bitmap gets one sized from size_. An existing bitmap keeps its pixel
    // dimensions, even after setSize.
    bitmap_ = std::make_unique<detail::Bitmap>(
        detail::Bitmap{cv::Mat(pixelCount(size_.height), pixelCount(size_.width), CV_8UC4, cv::Scalar(0, 0, 0, 0))});
  } else if (bitmap_->owner) {
    // Memory of someone else's is never drawn into: a copy of its own first.
    bitmap_->pixels = bitmap_->pixels.clone();
    // Released after the clone, which still reads the owner's memory.
    bitmap_->owner.reset();
  }
  focusStack().push_back(this);
}

void Image::unlockFocus() {
  auto& stack = focusStack();
  // Searches from the top, so with nested locks the latest entry of this image goes first. An
  // image that holds no focus leaves the stack unchanged.
  auto at = std::find(stack.rbegin(), stack.rend(), this);
  // A reverse iterator's base() points one past its element, so one step further gives the element
  // itself.
  if (at != stack.rend()) stack.erase(std::next(at).base());
}

void Image::draw(const Rect& in, const Rect& from, CompositingOperation operation, double fraction) const {
  auto& stack = focusStack();
  if (!bitmap_ || stack.empty() || !stack.back()->bitmap_) return;
  cv::Mat& target = stack.back()->bitmap_->pixels;
  const cv::Mat& source = bitmap_->pixels;

  cv::Rect fromPixels =
      from.size.width > 0 && from.size.height > 0 ? toPixels(from) : cv::Rect(0, 0, source.cols, source.rows);
  // Clipped to the bitmap, because taking a part outside the matrix makes OpenCV throw.
  fromPixels &= cv::Rect(0, 0, source.cols, source.rows);
  const cv::Rect inPixels = toPixels(in);
  if (fromPixels.empty() || inPixels.width <= 0 || inPixels.height <= 0) return;

  cv::Mat scaled;
  // Area averaging takes in the source pixels that shrinking would otherwise skip. Shrinking in
  // one direction is enough to choose it: 100 by 10 into 50 by 20 uses it.
  const bool shrinking = inPixels.width < fromPixels.width || inPixels.height < fromPixels.height;
  cv::resize(source(fromPixels), scaled, inPixels.size(), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);

  // Only the part inside the target is visited, while `scaled` is still indexed from the corner of
  // `in`: with x at -5, target column 0 reads scaled column 5.
  const cv::Rect visible = inPixels & cv::Rect(0, 0, target.cols, target.rows);
  const double opacity = std::clamp(fraction, 0.0, 1.0);
  for (int y = visible.y; y < visible.y + visible.height; ++y) {
    for (int x = visible.x; x < visible.x + visible.width; ++x) {
      const cv::Vec4b& s = scaled.at<cv::Vec4b>(y - inPixels.y, x - inPixels.x);
      cv::Vec4b& d = target.at<cv::Vec4b>(y, x);
      const double sa = s[3] / 255.0 * opacity;
      if (operation == CompositingOperation::copy) {
        // Colours are not premultiplied, so the opacity touches alpha alone: alpha 255 with a
        // fraction of 0.4 becomes 102.
        d = cv::Vec4b(s[0], s[1], s[2], cv::saturate_cast<uchar>(sa * 255));
        continue;
      }
      const double da = d[3] / 255.0;
      // Source-over for colours that are not premultiplied: each is weighted by its alpha, then
      // divided by the resulting alpha. A source of 200 at alpha 0.5 over an opaque 100 gives (100
      // + 50) / 1 = 150. When both are fully transparent, the test below avoids dividing by zero.
      const double outAlpha = sa + da * (1 - sa);
      for (int c = 0; c < 3; ++c) {
        const double value = outAlpha > 0 ? (s[c] * sa + d[c] * da * (1 - sa)) / outAlpha : 0;
        d[c] = cv::saturate_cast<uchar>(value);
      }
      d[3] = cv::saturate_cast<uchar>(outAlpha * 255);
    }
  }
}

std::optional<Data> Image::tiffRepresentation() const {
  if (!bitmap_) return std::nullopt;
  Data data;
  if (!cv::imencode(".tiff", bitmap_->pixels, data)) return std::nullopt;
  return data;
}

BitmapImageRep::BitmapImageRep(std::unique_ptr<detail::Bitmap> bitmap) : bitmap_(std::move(bitmap)) {}
BitmapImageRep::BitmapImageRep(const BitmapImageRep& other)
    : bitmap_(std::make_unique<detail::Bitmap>(detail::Bitmap{other.bitmap_->pixels.clone()})) {}
BitmapImageRep& BitmapImageRep::operator=(const BitmapImageRep& other) {
  if (this != &other) bitmap_ = std::make_unique<detail::Bitmap>(detail::Bitmap{other.bitmap_->pixels.clone()});
  return *this;
}
// A moved-from representation holds no bitmap, and the other methods read it without a check, so
// it may only be assigned to or destroyed.
BitmapImageRep::BitmapImageRep(BitmapImageRep&&) noexcept = default;
BitmapImageRep& BitmapImageRep::operator=(BitmapImageRep&&) noexcept = default;
// Defined here because the unique_ptr needs the complete Bitmap type to delete it.
BitmapImageRep::~BitmapImageRep() = default;

std::optional<BitmapImageRep> BitmapImageRep::imageRep(const Data& data) {
  auto bitmap = decode(data);
  if (!bitmap) return std::nullopt;
  return BitmapImageRep(std::move(bitmap));
}

int BitmapImageRep::pixelsWide() const { return bitmap_->pixels.cols; }
int BitmapImageRep::pixelsHigh() const { return bitmap_->pixels.rows; }

std::optional<Data> BitmapImageRep::representation(FileType type, const Properties& properties) const {
  const char* extension = nullptr;
  std::vector<int> parameters;
  // Shares the bitmap's pixels. The JPEG case does not alter them: three channels do not fit the
  // four-channel buffer, so cvtColor allocates a new one.
  cv::Mat pixels = bitmap_->pixels;
  switch (type) {
    case FileType::tiff:
      extension = ".tiff";
      if (properties.compressionMethod) {
        parameters = {cv::IMWRITE_TIFF_COMPRESSION, static_cast<int>(*properties.compressionMethod)};
      }
      break;
    case FileType::bmp:
      extension = ".bmp";
      break;
    case FileType::png:
      extension = ".png";
      break;
    case FileType::jpeg:
      extension = ".jpg";
      cv::cvtColor(bitmap_->pixels, pixels, cv::COLOR_BGRA2BGR);
      if (properties.compressionFactor) {
        // A factor of 0.85 becomes quality 85; values outside 0 to 1 are clamped, so 1.5 gives
        // 100.
        parameters = {cv::IMWRITE_JPEG_QUALITY,
                      static_cast<int>(std::lround(std::clamp(*properties.compressionFactor, 0.0, 1.0) * 100))};
      }
      break;
    case FileType::gif:
      return std::nullopt;
  }
  Data data;
  // OpenCV reports some encoding failures by returning false and others by throwing; both end as
  // no data.
  try {
    if (!cv::imencode(extension, pixels, data, parameters)) return std::nullopt;
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  return data;
}

}  // namespace platform::appkit
