/*
 * Drives the picker's cells and section header against scripted capture objects, so that streams,
 * frames and failures happen on request. A stream cell is loaded, given a source and put into a
 * shown window; the fixture's capture then lists the opened streams in order of creation, and the
 * tests address them by that index. Starts, frames and stream errors are handled in main-thread
 * tasks, so pump() has to run before their effects are checked, while the opening of a stream
 * shows at once.
 */
#include "app/ScreenShare/ScreenSharePickerCollectionViewItem.h"
#include "app/ScreenShare/tests/PickerFixture.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/GraphicsContext.h"
#include "platform/avfoundation/testing/ScriptedCaptureBackend.h"

namespace {

using platform::appkit::Color;
using platform::appkit::DrawOperation;
using platform::appkit::makeRect;
using platform::screencapturekit::Error;
using platform::screencapturekit::ErrorCode;
using platform::screencapturekit::testing::ScriptedCaptureSource;

// The smaller of the two scales wins, the fitted size is rounded to whole points and then doubled.
// For 800 x 600 in 200 x 112 the scales are 0.25 and 0.1867, which gives 149 x 112 points and 298
// x 224 pixels.
TEST(StreamProvider, ThumbnailsFitTheirFrameAtTwiceThePointSize) {
  struct Case {
    platform::appkit::Rect frame;
    std::size_t width, height;
  };
  const std::vector<Case> cases = {
      {makeRect(0, 0, 1920, 1080), 398, 224},  // fitted 199 x 112 (scale 0.10370...)
      {makeRect(0, 0, 800, 600), 298, 224},    // 149.33 rounds to 149
      {makeRect(0, 0, 100, 56), 400, 224},     // grown to fit
      {makeRect(0, 0, 0, 600), 0, 1200},       // a zero width keeps the frame
      {makeRect(0, 0, 300, -5), 600, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame.size.width) + " x " + std::to_string(c.frame.size.height));
    const auto configuration = StreamProvider::thumbnailConfiguration(c.frame, {200, 112});
    EXPECT_EQ(configuration.width, c.width);
    EXPECT_EQ(configuration.height, c.height);
    EXPECT_TRUE(configuration.scalesToFit);
    EXPECT_FALSE(configuration.showsCursor);
    // 200 ms between frames means at most five frames a second for a thumbnail.
    EXPECT_EQ(configuration.minimumFrameInterval, std::chrono::milliseconds(200));
  }
}

struct DoubleClicks final : ScreenSharePickerCollectionViewItemDelegate {
  int count = 0;
  void screenShareCollectionViewItemDoubleClicked(ScreenSharePickerCollectionViewItem&) override { ++count; }
};

class Cells : public PickerFixture {
 protected:
  std::shared_ptr<ScreenSharePickerCollectionViewStreamItem> streamCell() {
    auto cell = std::make_shared<ScreenSharePickerCollectionViewStreamItem>();
    // The outlets come from the interface file, so the view is loaded before a test touches the
    // label or image view. The cell is in no window yet and so does not count as appearing.
    cell->loadViewIfNeeded();
    return cell;
  }
  // Puts the cell's view into a shown key window: it appears.
  std::shared_ptr<platform::appkit::Window> show(const std::shared_ptr<platform::appkit::ViewController>& cell) {
    auto window = platform::appkit::Window::create(makeRect(0, 0, 600, 400));
    window->contentView()->addSubview(cell->view());
    window->makeKeyAndOrderFront();
    return window;
  }
  std::size_t streamCount() { return capture->streams().size(); }
};

TEST_F(Cells, AnAppearingCellStreamsItsSourceAndShowsEachFrame) {
  auto cell = streamCell();
  EXPECT_EQ(cell->initialImageViewSize(), (platform::appkit::Size{200, 112}));  // the interface file's image view
  EXPECT_EQ(cell->imageView()->layer()->cornerRadius, 2);
  EXPECT_EQ(cell->background()->drawingProperties(),
            (SelectableCollectionViewItemBackground::DrawingProperties{2, 4, false, 4}));

  cell->setSource(display());
  EXPECT_EQ(cell->textField()->stringValue(), "Studio Display");
  EXPECT_EQ(streamCount(), 0u);  // not appearing: no stream
  auto window = show(cell);
  ASSERT_EQ(streamCount(), 1u);
  EXPECT_TRUE(cell->addedToStream());
  // This is a copy taken before the start has run, so the running flag is read from the capture
  // again after the pump.
  const auto record = capture->streams()[0];
  ASSERT_TRUE(record.filter.displayContent());
  EXPECT_EQ(record.filter.displayContent()->display, display());
  EXPECT_TRUE(record.filter.displayContent()->excludingWindows.empty());
  EXPECT_EQ(record.configuration.width, 398u);
  EXPECT_EQ(record.configuration.height, 224u);
  pump();  // the start runs in a main-thread task
  EXPECT_TRUE(capture->streams()[0].running);

  ASSERT_TRUE(capture->pushFrame(0, ScriptedCaptureSource::solidFrame(398, 224, {0x40, 0x80, 0xC0, 255})));
  pump();
  ASSERT_TRUE(cell->imageView()->image());
  EXPECT_EQ(cell->imageView()->image()->size(), (platform::appkit::Size{398, 224}));
  // The first and third bytes trade places between the frame and the image: the frame is given
  // blue first, the pixel is read red first.
  EXPECT_EQ(cell->imageView()->image()->pixelAt(10, 10), (platform::appkit::Pixel{0xC0, 0x80, 0x40, 255}));
  capture->pushFrame(0, platform::screencapturekit::SampleBuffer{});  // no image: nothing changes
  pump();
  EXPECT_TRUE(cell->imageView()->image());

  // An equal source (a moved display is another one; a moved window is not) restarts nothing.
  cell->setSource(display());
  auto moved = scWindow(9, "Notes", "Editor");
  cell->setSource(moved);
  pump();
  EXPECT_EQ(streamCount(), 2u);
  EXPECT_EQ(capture->streams()[0].stops, 1);
  // The frame is no part of a window's equality, so this counts as the same source and the running
  // stream is kept.
  moved.frame = makeRect(500, 500, 800, 600);
  cell->setSource(moved);
  EXPECT_EQ(streamCount(), 2u);
  EXPECT_EQ(cell->textField()->stringValue(), "Editor - Notes");

  // None: no title, no image, no stream.
  cell->setSource(std::nullopt);
  EXPECT_EQ(cell->textField()->stringValue(), "");
  EXPECT_FALSE(cell->imageView()->image());
  EXPECT_FALSE(cell->stream());
  EXPECT_EQ(capture->streams()[1].stops, 1);

  // A change while not appearing stops the old stream and starts none; the next appearance does.
  cell->setSource(display());
  pump();
  EXPECT_EQ(streamCount(), 3u);
  // Leaving the window stops the stream directly; no pump is needed before the stop is counted.
  cell->view()->removeFromSuperview();
  EXPECT_EQ(capture->streams()[2].stops, 1);
  EXPECT_FALSE(cell->isAppearing());
  cell->setSource(scWindow(9, "Notes", "Editor"));
  EXPECT_EQ(streamCount(), 3u);
  // The fourth stream is opened by the appearance itself, for the source that was set while the
  // cell was away.
  window->contentView()->addSubview(cell->view());
  EXPECT_EQ(streamCount(), 4u);
}

TEST_F(Cells, StreamFailuresAreLogged) {
  auto cell = streamCell();
  auto window = show(cell);
  // The cell is already showing, so setSource opens a stream at once and the failure has to be
  // armed before it.
  capture->failNextAddOutput(Error(ErrorCode::invalidParameter, "No output here."));
  cell->setSource(display());
  EXPECT_FALSE(cell->addedToStream());
  capture->failNextStart(Error(ErrorCode::failedToStart, "The display is asleep."));
  cell->setSource(scWindow(9, "Notes", "Editor"));
  // The start runs in a task, so the armed failure must be used up here, before the next source
  // opens a stream of its own.
  pump();
  cell->setSource(display(6));
  pump();
  // Streams whose output or start failed still hold indexes 0 and 1, so display 6 has index 2.
  ASSERT_TRUE(capture->stopWithError(2, Error(ErrorCode::connectionInterrupted, "The display went away.")));
  pump();
  EXPECT_EQ(messages(), (std::vector<std::string>{"Failed to add stream output: No output here.",
                                                  "Failed to start capture: The display is asleep.",
                                                  "Stream stopped with error: The display went away."}));
  EXPECT_TRUE(cell->stream());  // it stays until the source changes or the cell leaves
}

TEST_F(Cells, TheSecondClickOfADoubleClickTellsTheDelegateOnce) {
  auto cell = streamCell();
  auto delegate = std::make_shared<DoubleClicks>();
  cell->setDelegate(delegate);
  auto window = show(cell);
  // The click count climbs within one series. A test for "two or more" would report the third
  // click as well and give 2.
  for (int count : {1, 2, 3}) cell->mouseDown(platform::appkit::Event::mouseDown({10, 10}, count, window));
  EXPECT_EQ(delegate->count, 1);
  // The test holds the owning pointer, so the reset destroys the delegate and the cell must cope
  // with its absence.
  delegate.reset();
  cell->mouseDown(platform::appkit::Event::mouseDown({10, 10}, 2, window));  // a delegate that is gone
}

TEST_F(Cells, TheBorderIsTheAccentColourOnlyWithFocusInTheKeyWindow) {
  auto cell = streamCell();
  auto window = show(cell);
  auto other = platform::appkit::Window::create(makeRect(0, 0, 100, 100));
  const auto draw = [&] {
    // A fresh context for each drawing keeps strokes of earlier calls out of the comparison. Fills
    // and text are left out too, since the border is the stroked part.
    platform::appkit::GraphicsContext context;
    platform::appkit::ScopedGraphicsContext scoped(context);
    cell->background()->display();
    std::vector<DrawOperation> strokes;
    for (const auto& op : context.operations())
      if (op.kind == DrawOperation::Kind::strokePath) strokes.push_back(op);
    return strokes;
  };
  const auto border = [](const Color& color) {
    // The image view at (8, 8, 200, 112), grown by 2 points: outer corners of 2 + 2.
    return std::vector<DrawOperation>{{DrawOperation::Kind::strokePath, makeRect(6, 6, 204, 116), 4, 4, color}};
  };
  // The border needs an image, so one is set first; otherwise the next check would pass for the
  // wrong reason.
  cell->imageView()->setImage(platform::appkit::Image::filled({200, 112}, {1, 2, 3, 255}));
  EXPECT_TRUE(draw().empty());  // not selected
  cell->setSelected(true);
  EXPECT_TRUE(cell->background()->isSelected());
  EXPECT_TRUE(cell->background()->needsDisplay());
  EXPECT_EQ(draw(), border(Color::disabledControlTextColor()));  // focus elsewhere
  // The background lies inside the cell's view, so making that view first responder counts as
  // focus for it.
  window->makeFirstResponder(cell->view().get());
  EXPECT_EQ(draw(), border(Color::controlAccentColor()));
  // The first window keeps its first responder but is no longer key, which alone takes the accent
  // colour away.
  other->makeKeyAndOrderFront();
  EXPECT_EQ(draw(), border(Color::disabledControlTextColor()));  // not the key window
  // Key state and focus are restored first, so that the missing image is the one reason left for
  // an empty drawing.
  window->makeKeyAndOrderFront();
  cell->imageView()->setImage(nullptr);
  EXPECT_TRUE(draw().empty());  // no image
  // The cell is still selected, but this kind fills nothing behind its text, so the label does not
  // turn white.
  EXPECT_EQ(cell->textField()->textColor(), Color::labelColor());
}

TEST_F(Cells, AHeaderHasItsLabelBeforeItIsLaidOut) {
  ScreenSharePickerCollectionViewHeader header;
  header.setTitle("Share a window");
  EXPECT_EQ(header.textField()->stringValue(), "Share a window");
  EXPECT_EQ(header.textField()->font(), platform::appkit::Font::boldSystemFont(13));
  EXPECT_EQ(header.textField()->superview(), &header);
  // The order is part of the check: first the leading distance of 20 points, then the vertical
  // centring.
  ASSERT_EQ(header.constraints().size(), 2u);
  EXPECT_EQ(header.constraints()[0]->firstAttribute(), platform::appkit::LayoutAttribute::leading);
  EXPECT_EQ(header.constraints()[0]->constant(), 20);
  EXPECT_EQ(header.constraints()[1]->firstAttribute(), platform::appkit::LayoutAttribute::centerY);
  header.setFrame(makeRect(0, 0, 300, 32));
  platform::appkit::GraphicsContext context;
  {
    platform::appkit::ScopedGraphicsContext scoped(context);
    header.display();
  }
  ASSERT_FALSE(context.operations().empty());
  // The background fill has to be the first operation, or it would cover the title.
  EXPECT_EQ(context.operations()[0], (DrawOperation{DrawOperation::Kind::fillRect, makeRect(0, 0, 300, 32), 0, 0,
                                                    Color::windowBackgroundColor()}));
}

TEST_F(Cells, ADeviceCellShowsOneStillOfItsDevice) {
  auto backend = std::make_shared<platform::avfoundation::testing::ScriptedCaptureBackend>();
  // The backend is shared by the whole process, so it is installed before the cell can ask for a
  // capture and removed at the end of the test.
  platform::avfoundation::CaptureBackend::setCurrent(backend);
  auto cell = std::make_shared<ScreenSharePickerCollectionViewDeviceItem>();
  cell->loadViewIfNeeded();
  const auto camera = platform::avfoundation::testing::ScriptedCaptureBackend::device("Desk Camera");
  cell->setSource(camera);
  EXPECT_EQ(cell->textField()->stringValue(), "Desk Camera");
  // This succeeds only if setting the camera has already begun a capture; the still then arrives
  // through a main-thread task.
  ASSERT_TRUE(backend->finishCapture(64, 48, 200));
  pump();
  ASSERT_TRUE(cell->imageView()->image());
  EXPECT_EQ(cell->imageView()->image()->pixelsWide(), 64);
  // A display is not a device, so this cell has nothing to picture and drops the old still.
  cell->setSource(display());
  EXPECT_FALSE(cell->imageView()->image());
  platform::avfoundation::CaptureBackend::setCurrent(nullptr);
}

}  // namespace
