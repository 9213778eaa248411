#pragma once

#include "app/ScreenShare/AVCaptureDeviceSnapshot.h"
#include "app/ScreenShare/ScreenShareSource.h"
#include "app/ScreenShare/SelectableCollectionViewItem.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/TextField.h"
#include "platform/screencapturekit/Stream.h"

#include <memory>
#include <optional>
#include <string>

using SCStream = platform::screencapturekit::Stream;
using SCStreamConfiguration = platform::screencapturekit::StreamConfiguration;
using SCStreamDelegate = platform::screencapturekit::StreamDelegate;

class ScreenSharePickerCollectionViewItem;

// Hears of double clicks on a picker cell.
class ScreenSharePickerCollectionViewItemDelegate {
 public:
  virtual ~ScreenSharePickerCollectionViewItemDelegate() = default;
  virtual void screenShareCollectionViewItemDoubleClicked(ScreenSharePickerCollectionViewItem& item) = 0;
};

// The thumbnail stream of a display or a window, configured and not started.
namespace StreamProvider {

// The stream's configuration for a source of that frame in a thumbnail of `size` points: the
// frame scaled to fit (each side rounded, halves away from zero; the frame itself when a side is
// not positive), twice that in pixels (rounded down), scaled to fit, at most 5 frames a second,
// without the cursor.
SCStreamConfiguration thumbnailConfiguration(const platform::appkit::Rect& frame, platform::appkit::Size size);

std::shared_ptr<SCStream> stream(const SCDisplay& display, platform::appkit::Size withSize,
                                 std::weak_ptr<SCStreamDelegate> delegate);
std::shared_ptr<SCStream> stream(const SCWindow& window, platform::appkit::Size withSize,
                                 std::weak_ptr<SCStreamDelegate> delegate);

}  // namespace StreamProvider

// The picker's base cell: shows a source's title and reports double clicks.
class ScreenSharePickerCollectionViewItem : public SelectableCollectionViewItem {
 public:
  double imageViewCornerRadius() const override { return 2; }
  std::string nibName() const override { return "ScreenSharePickerCollectionViewItem"; }

  std::shared_ptr<ScreenSharePickerCollectionViewItemDelegate> delegate() const { return delegate_.lock(); }
  virtual void setDelegate(std::weak_ptr<ScreenSharePickerCollectionViewItemDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::optional<ScreenShare::Source>& source() const { return source_; }
  // An equal source changes nothing; none empties the title and the image.
  virtual void setSource(std::optional<ScreenShare::Source> source);
  platform::appkit::Size initialImageViewSize() const { return initialImageViewSize_; }

  void setBackground(std::shared_ptr<SelectableCollectionViewItemBackground> background) override;
  void setImageView(std::shared_ptr<platform::appkit::ImageView> imageView) override;
  // The platform's handling (selection), then the delegate on the second click of a double click.
  void mouseDown(const platform::appkit::Event& event) override;

 protected:
  // Whether the new source is the one shown (both present, of one kind and equal).
  static bool sameSource(const std::optional<ScreenShare::Source>& a, const std::optional<ScreenShare::Source>& b);
  void clearImage();

 private:
  std::weak_ptr<ScreenSharePickerCollectionViewItemDelegate> delegate_;
  std::optional<ScreenShare::Source> source_;
  platform::appkit::Size initialImageViewSize_{200, 112};
};

// The cell of a display or a window: while it appears, a thumbnail stream of its source shows
// each frame as its image.
class ScreenSharePickerCollectionViewStreamItem : public ScreenSharePickerCollectionViewItem,
                                                  public platform::screencapturekit::StreamOutput,
                                                  public platform::screencapturekit::StreamDelegate {
 public:
  static constexpr const char* identifier = "ScreenSharePickerCollectionViewStreamItem";
  ~ScreenSharePickerCollectionViewStreamItem() override;

  bool isAppearing() const { return isAppearing_; }
  bool addedToStream() const { return addedToStream_; }
  const std::shared_ptr<SCStream>& stream() const { return stream_; }

  void viewWillAppear() override;
  void viewWillDisappear() override;
  void setSource(std::optional<ScreenShare::Source> source) override;

  void streamDidOutputSampleBuffer(SCStream& stream, const platform::screencapturekit::SampleBuffer& sampleBuffer,
                                   platform::screencapturekit::OutputType type) override;
  void streamDidStopWithError(SCStream& stream, const platform::screencapturekit::Error& error) override;

 private:
  void updateStream();
  void setStream(std::shared_ptr<SCStream> stream);

  bool isAppearing_ = false;
  bool addedToStream_ = false;
  std::shared_ptr<SCStream> stream_;
};

// The cell of a capture device: one still image of the device.
class ScreenSharePickerCollectionViewDeviceItem : public ScreenSharePickerCollectionViewItem {
 public:
  static constexpr const char* identifier = "ScreenSharePickerCollectionViewDeviceItem";

  AVCaptureDeviceSnapshot& snapshotGenerator();
  void setSource(std::optional<ScreenShare::Source> source) override;

 private:
  std::unique_ptr<AVCaptureDeviceSnapshot> snapshotGenerator_;
};

// A section's header: a bold label on the window background colour.
class ScreenSharePickerCollectionViewHeader : public platform::appkit::View {
 public:
  static constexpr const char* identifier = "ScreenSharePickerCollectionViewHeader";

  ScreenSharePickerCollectionViewHeader();
  const std::string& title() const { return textField_->stringValue(); }
  void setTitle(std::string title) { textField_->setStringValue(std::move(title)); }
  const std::shared_ptr<platform::appkit::TextField>& textField() const { return textField_; }

  void draw(const platform::appkit::Rect& dirtyRect) override;

 private:
  std::shared_ptr<platform::appkit::TextField> textField_;
};
