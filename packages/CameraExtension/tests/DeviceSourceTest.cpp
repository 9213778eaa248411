/*
 * Runs the camera extension against simulated readers and producers, with a clock the tests
 * advance by hand, so frames, host times and log lines can be compared exactly. A producer feeds
 * the sink, the device relays the newest waiting frame on its timer, and readers get the
 * placeholder while there is no producer. The relay tests share one order: start the clients,
 * settle, discard the first placeholder, then step the clock and look at what arrived. Taking
 * frames or log lines empties their queue, so a check sees what came since the last take. The last
 * tests call the device's placeholder and error code without a running extension.
 */
#include "packages/CameraExtension/tests/CameraHarness.h"

#include "packages/CameraExtension/CameraExtension/DeviceSource.h"
#include "platform/coremediaio/ExtensionProvider.h"
#include "platform/coremediaio/Time.h"
#include "platform/oslog/Logger.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

namespace {

using namespace camera_test;
using namespace std::chrono_literals;
using CameraExtension::DeviceSource;

// One frame interval at 30 frames per second, as the relay timer counts it.
constexpr auto kFrame = std::chrono::nanoseconds(33333333);

class DeviceSourceTest : public ::testing::Test {
 protected:
  DeviceSourceTest()
      : configuration(std::make_shared<TestConfiguration>()),
        extension(configuration, makeBundle(velto::testing::homeDir() / "bundle")) {
    // Start-up work has to finish before its log lines are dropped. Otherwise tests that compare
    // the whole log, such as the first one, could find start-up lines among their own.
    extension.settle();
    extension.takeLogLines();
  }

  // Empties the whole log queue and keeps the state lines, so lines of other kinds are lost to
  // later checks. A test that needs both has to call takeLogLines itself.
  std::vector<std::string> stateLines() {
    std::vector<std::string> lines;
    for (auto& line : extension.takeLogLines()) {
      if (line.starts_with("Updated state")) lines.push_back(line);
    }
    return lines;
  }

  // Declared before the extension because members are initialised in declaration order and the
  // extension is built from this configuration.
  std::shared_ptr<TestConfiguration> configuration;
  Extension extension;
};

// Steps by the buffer's own bytes per row, since a row may be padded beyond the picture's width.
// Pixel (10, 10) lies at 10 * bytesPerRow + 10.
std::uint8_t lumaAt(const cmio::SampleBufferRef& frame, int x, int y) {
  const auto& buffer = frame->imageBuffer();
  return buffer->baseAddressOfPlane(0)[y * buffer->bytesPerRowOfPlane(0) + x];
}

// The first placeholder arrives without any movement of the clock and carries the current host
// time. After that the period is a full second: nothing by 999 ms, one frame at 1000 ms, and two
// more after two further seconds.
TEST_F(DeviceSourceTest, FirstReaderGetsThePlaceholderAtOnceThenOncePerSecond) {
  auto reader = extension.client(101);
  ASSERT_EQ(reader->startReading(), cmio::Status::ok);
  extension.settle();
  EXPECT_EQ(extension.takeLogLines(),
            (std::vector<std::string>{"Updated state: connected consumers: 1, producer: 0, stream: active",
                                      "Connected consumers: 1"}));

  auto frames = reader->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  const auto& placeholder = frames[0];
  // The inode identifies the memory behind the buffer, so equality shows that the reader got the
  // device's own placeholder and not a copy with equal pixels.
  EXPECT_EQ(placeholder->imageBuffer()->inode(), extension.device().landingPageBuffer()->inode());
  EXPECT_EQ(placeholder->presentationTimeStamp(), cmio::hostTimeClockNow(extension.clock()));
  EXPECT_EQ(placeholder->attachments().hostTimeInNanoseconds, cmio::hostTimeNanoseconds(extension.clock()));

  extension.advance(999ms);
  EXPECT_TRUE(reader->takeFrames().empty());
  extension.advance(1ms);
  EXPECT_EQ(reader->takeFrames().size(), 1u);
  extension.advance(1s);
  extension.advance(1s);
  EXPECT_EQ(reader->takeFrames().size(), 2u);
}

TEST_F(DeviceSourceTest, PlaceholderIsConvertedOnceToTheAdvertisedFormat) {
  const auto& buffer = extension.device().landingPageBuffer();
  ASSERT_EQ(buffer->pixelFormatType(), cmio::PixelFormat::yuv420v);
  EXPECT_EQ(buffer->width(), 64);
  EXPECT_EQ(buffer->height(), 36);
  EXPECT_EQ(extension.device().landingPageVideoDescription()->codecType(), cmio::PixelFormat::yuv420v);
  // Blue 40, green 80, red 160 in video-range BT.709.
  const std::uint8_t* luma = buffer->baseAddressOfPlane(0);
  const std::uint8_t* chroma = buffer->baseAddressOfPlane(1);
  // BT.709 luma is 0.2126 * 160 + 0.7152 * 80 + 0.0722 * 40 = 94.1, and 16 + 94.1 * 219 / 255
  // rounds to 97. The colour differences are scaled by 224 / 255 around 128, which gives 102 for
  // Cb and 165 for Cr.
  for (int y : {0, 17, 35}) {
    for (int x : {0, 31, 63}) EXPECT_EQ(luma[y * buffer->bytesPerRowOfPlane(0) + x], 97) << x << "," << y;
  }
  EXPECT_EQ(chroma[0], 102);
  EXPECT_EQ(chroma[1], 165);
  // Chroma is halved in both directions, so 64 x 36 pixels have 32 x 18 pairs of Cb and Cr. The
  // last pair is in row 17, column 31, and starts 62 bytes into that row.
  const std::size_t last = 17 * buffer->bytesPerRowOfPlane(1) + 2 * 31;
  EXPECT_EQ(chroma[last], 102);
  EXPECT_EQ(chroma[last + 1], 165);
}

// Checks both ends of the relay. The reader gets the producer's buffer with its presentation time
// kept and the tick's host time attached, and the producer is told of the same host time for each
// frame that went out.
TEST_F(DeviceSourceTest, RelaySendsTheProducersOwnBufferOncePerFrame) {
  auto reader = extension.client(101);
  auto producer = extension.client(202);
  std::mutex outputsMutex;
  std::vector<cmio::ExtensionScheduledOutput> outputs;
  producer->system().setScheduledOutputHandler(producer->sinkStream(),
                                               [&](cmio::ObjectID, const cmio::ExtensionScheduledOutput& output) {
                                                 // The handler may run on another thread than the
                                                 // test body, so both take the mutex before touching
                                                 // the list.
                                                 std::lock_guard lock(outputsMutex);
                                                 outputs.push_back(output);
                                               });
  ASSERT_EQ(reader->startReading(), cmio::Status::ok);
  ASSERT_EQ(producer->startProducing(), cmio::Status::ok);
  extension.settle();
  reader->takeFrames();  // the placeholder
  // The relay's first tick comes at once and finds nothing: it waits, without retrying.
  const auto lines = extension.takeLogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Waiting for first buffer."), 1) << ::testing::PrintToString(lines);

  std::vector<std::uint64_t> hostTimes;
  for (int i = 1; i <= 5; ++i) {
    // Each frame has its own brightness, 41 to 45, and its own time, i / 30 s, so a repeated or
    // stale frame would fail the checks below.
    auto frame = makeFrame(*configuration, static_cast<std::uint8_t>(40 + i), cmio::Time::make(i, 30));
    ASSERT_EQ(producer->produce(frame), cmio::Status::ok);
    extension.advance(kFrame);
    // The clock stands still between advances, so reading it here gives the very time at which the
    // tick ran.
    hostTimes.push_back(cmio::hostTimeNanoseconds(extension.clock()));
    auto frames = reader->takeFrames();
    ASSERT_EQ(frames.size(), 1u) << "tick " << i << ::testing::PrintToString(extension.takeLogLines());
    EXPECT_EQ(frames[0]->imageBuffer()->inode(), frame->imageBuffer()->inode());
    EXPECT_EQ(frames[0]->presentationTimeStamp(), cmio::Time::make(i, 30));
    EXPECT_EQ(frames[0]->attachments().hostTimeInNanoseconds, hostTimes.back());
    EXPECT_EQ(lumaAt(frames[0], 10, 10), 40 + i);
  }
  // Notices of scheduled output travel back to the producer separately from the frames. They have
  // to be delivered before the list is counted.
  producer->flush();
  {
    std::lock_guard lock(outputsMutex);
    ASSERT_EQ(outputs.size(), 5u);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      EXPECT_EQ(outputs[i].hostTimeInNanoseconds, hostTimes[i]);
      if (i > 0) {
        EXPECT_GT(outputs[i].sequenceNumber, outputs[i - 1].sequenceNumber);
      }
    }
  }
  EXPECT_TRUE(extension.takeLogLines().empty());
}

// All three frames are queued while the clock stands still, so a single tick finds frames 0, 1 and
// 2 waiting and has to choose. Frame 2 goes out, and the others are dropped instead of being sent
// on later ticks.
TEST_F(DeviceSourceTest, OnlyTheNewestWaitingFrameGoesOut) {
  auto reader = extension.client(101);
  auto producer = extension.client(202);
  ASSERT_EQ(reader->startReading(), cmio::Status::ok);
  ASSERT_EQ(producer->startProducing(), cmio::Status::ok);
  extension.settle();
  reader->takeFrames();
  std::vector<cmio::SampleBufferRef> fed;
  for (int i = 0; i < 3; ++i) {
    fed.push_back(makeFrame(*configuration, static_cast<std::uint8_t>(i), cmio::Time::make(i, 30)));
    ASSERT_EQ(producer->produce(fed.back()), cmio::Status::ok);
  }
  extension.advance(kFrame);
  auto frames = reader->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->imageBuffer()->inode(), fed[2]->imageBuffer()->inode());
  // The older two are gone: the next tick finds nothing.
  extension.advance(kFrame);
  EXPECT_TRUE(reader->takeFrames().empty());
}

// A tick takes the frame and sends it on the timer queue alone: a busy provider queue holds it up
// no more than it holds up the readers' frames.
TEST_F(DeviceSourceTest, ATickRelaysWhileTheProvidersQueueIsBusy) {
  auto reader = extension.client(101);
  auto producer = extension.client(202);
  ASSERT_EQ(reader->startReading(), cmio::Status::ok);
  ASSERT_EQ(producer->startProducing(), cmio::Status::ok);
  extension.settle();
  reader->takeFrames();
  auto frame = makeFrame(*configuration, 5, cmio::Time::make(5, 30));
  ASSERT_EQ(producer->produce(frame), cmio::Status::ok);

  // Blocks the provider's queue until the promise is set. The 30 s limit is longer than the 20 s
  // the test waits below, so a tick that needed this queue would make the test fail before the
  // block ends by itself.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  boost::asio::post(extension.providerSource().provider()->clientQueue(),
                    [released] { released.wait_for(std::chrono::seconds(30)); });
  extension.clock().advance(kFrame);
  std::promise<void> ticked;
  // Queued behind the tick on the timer queue, so its promise is set once the tick has run.
  extension.device().timerQueue().async([&ticked] { ticked.set_value(); });
  // EXPECT and not ASSERT: the test must go on to the next line and release the provider's queue
  // even when the tick did not come in time.
  EXPECT_EQ(ticked.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  release.set_value();

  auto frames = reader->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->imageBuffer()->inode(), frame->imageBuffer()->inode());
}

// The stream has one format: a frame of another size is refused, with one line for the producer,
// and a frame of the stream's format goes out as before.
TEST_F(DeviceSourceTest, FramesOfAnotherSizeAreNotRelayed) {
  auto reader = extension.client(101);
  auto producer = extension.client(202);
  ASSERT_EQ(reader->startReading(), cmio::Status::ok);
  ASSERT_EQ(producer->startProducing(), cmio::Status::ok);
  extension.settle();
  reader->takeFrames();
  extension.takeLogLines();

  TestConfiguration smaller;
  smaller.width = 32;
  smaller.height = 18;
  for (int i = 0; i < 2; ++i) {
    // Producing a frame of the wrong size still returns ok. The refusal shows only in the log and
    // in the reader getting nothing.
    ASSERT_EQ(producer->produce(makeFrame(smaller, 9, cmio::Time::make(i, 30))), cmio::Status::ok);
    extension.advance(kFrame);
    EXPECT_TRUE(reader->takeFrames().empty());
  }
  // Two frames were refused but one line is written, so a producer with the wrong size does not
  // fill the log at frame rate.
  EXPECT_EQ(extension.takeLogLines(),
            (std::vector<std::string>{"Refused frames of producer 202: 32 x 18 '420v', not 64 x 36 '420v'."}));
  auto frame = makeFrame(*configuration, 5, cmio::Time::make(5, 30));
  ASSERT_EQ(producer->produce(frame), cmio::Status::ok);
  extension.advance(kFrame);
  auto frames = reader->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->imageBuffer()->inode(), frame->imageBuffer()->inode());
}

TEST_F(DeviceSourceTest, StallRetriesEveryThreeMillisecondsThenGivesUpThrottledInTheSystemLog) {
  platform::oslog::Capture capture;
  auto reader = extension.client(101);
  auto producer = extension.client(202);
  ASSERT_EQ(reader->startReading(), cmio::Status::ok);
  ASSERT_EQ(producer->startProducing(), cmio::Status::ok);
  extension.settle();
  // Retries start only after a first frame has been relayed; before that the relay just waits.
  // This frame takes it out of the waiting state.
  ASSERT_EQ(producer->produce(makeFrame(*configuration, 1, cmio::Time::make(1, 30))), cmio::Status::ok);
  extension.advance(kFrame);
  reader->takeFrames();
  extension.takeLogLines();

  // A late frame is caught by the retry 3 ms after the tick, not before.
  extension.advance(kFrame);
  extension.advance(2ms);
  auto late = makeFrame(*configuration, 2, cmio::Time::make(2, 30));
  ASSERT_EQ(producer->produce(late), cmio::Status::ok);
  EXPECT_TRUE(reader->takeFrames().empty());
  extension.advance(1ms);
  auto frames = reader->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->imageBuffer()->inode(), late->imageBuffer()->inode());

  // No frame at all: six attempts, 3 ms apart, then the line.
  const auto tick = kFrame - 3ms;
  // The clock stands 3 ms past the last tick, so 33.33 - 3 = 30.33 ms leads exactly to the next
  // one. That tick is the first attempt, and the five retries follow at 3, 6, 9, 12 and 15 ms; the
  // line comes with the last.
  extension.advance(tick);
  for (int retry = 1; retry <= 4; ++retry) {
    extension.advance(3ms);
    EXPECT_TRUE(extension.takeLogLines().empty()) << "retry " << retry;
  }
  extension.advance(3ms);
  EXPECT_EQ(extension.takeLogLines(), (std::vector<std::string>{"No buffer, giving up retries."}));

  // The next stall in the same minute reaches the queue but not the system log.
  extension.advance(kFrame - 15ms);
  for (int retry = 0; retry < 5; ++retry) extension.advance(3ms);
  EXPECT_EQ(extension.takeLogLines(), (std::vector<std::string>{"No buffer, giving up retries."}));

  // Reads the captured messages without clearing them, so the second call below finds the first
  // message again along with the new one.
  const auto givingUp = [&] {
    std::vector<std::string> found;
    for (const auto& message : capture.messages()) {
      if (message.starts_with("No buffer")) found.push_back(message);
    }
    return found;
  };
  EXPECT_EQ(givingUp(), (std::vector<std::string>{"No buffer, giving up retries. (throttled: 0)"}));

  // A minute later the system log shows it again with the number held back.
  ASSERT_EQ(reader->stopReading(), cmio::Status::ok);
  extension.advance(61s);
  ASSERT_EQ(reader->startReading(), cmio::Status::ok);
  extension.settle();
  // Starting again puts the relay back to waiting for a first buffer. One frame has to go out on
  // the first advance so that the tick of the second counts as a stall.
  ASSERT_EQ(producer->produce(makeFrame(*configuration, 3, cmio::Time::make(3, 30))), cmio::Status::ok);
  extension.advance(kFrame);
  extension.advance(kFrame);
  for (int retry = 0; retry < 5; ++retry) extension.advance(3ms);
  EXPECT_EQ(givingUp(), (std::vector<std::string>{"No buffer, giving up retries. (throttled: 0)",
                                                  "No buffer, giving up retries. (throttled: 1)"}));
}

TEST_F(DeviceSourceTest, StateLinesFollowReadersAndProducer) {
  auto first = extension.client(101);
  auto second = extension.client(102);
  auto producer = extension.client(202);
  struct Step {
    std::function<cmio::OSStatus()> action;
    std::string expected;
  };
  const std::string prefix = "Updated state: connected consumers: ";
  // The rows build on each other: each one starts from the state the previous row left. A producer
  // alone keeps the stream inactive, and the stream stays active until the last reader leaves,
  // whether or not there is a producer.
  const Step steps[] = {
      {[&] { return producer->startProducing(); }, "0, producer: 1, stream: inactive"},
      {[&] { return producer->stopProducing(); }, "0, producer: 0, stream: inactive"},
      {[&] { return producer->startProducing(); }, "0, producer: 1, stream: inactive"},
      {[&] { return first->startReading(); }, "1, producer: 1, stream: active"},
      {[&] { return second->startReading(); }, "2, producer: 1, stream: active"},
      {[&] { return producer->stopProducing(); }, "2, producer: 0, stream: active"},
      {[&] { return first->stopReading(); }, "1, producer: 0, stream: active"},
      {[&] { return producer->startProducing(); }, "1, producer: 1, stream: active"},
      {[&] { return second->stopReading(); }, "0, producer: 1, stream: inactive"},
      {[&] { return producer->stopProducing(); }, "0, producer: 0, stream: inactive"},
  };
  for (const auto& step : steps) {
    ASSERT_EQ(step.action(), cmio::Status::ok) << step.expected;
    // Settling after each action puts exactly one state line in the queue per step; two actions in
    // a row would mix their lines.
    extension.settle();
    EXPECT_EQ(stateLines(), (std::vector<std::string>{prefix + step.expected}));
  }
}

TEST_F(DeviceSourceTest, ProducerStoppingSwitchesBackToThePlaceholderAtOnce) {
  auto reader = extension.client(101);
  auto producer = extension.client(202);
  ASSERT_EQ(reader->startReading(), cmio::Status::ok);
  ASSERT_EQ(producer->startProducing(), cmio::Status::ok);
  extension.settle();
  ASSERT_EQ(producer->produce(makeFrame(*configuration, 9, cmio::Time::make(1, 30))), cmio::Status::ok);
  extension.advance(kFrame);
  reader->takeFrames();
  // The clock is not advanced after this stop, so the placeholder found below was sent by the
  // switch itself and not by a later one-second tick.
  ASSERT_EQ(producer->stopProducing(), cmio::Status::ok);
  extension.settle();
  auto frames = reader->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->imageBuffer()->inode(), extension.device().landingPageBuffer()->inode());
}

TEST_F(DeviceSourceTest, StopWithoutStartKeepsTheDeviceIdle) {
  // A stop with no reader must not take the count below zero. If it did, the start that follows
  // would report 0 consumers instead of 1.
  extension.device().stopStreamingSource();
  EXPECT_EQ(stateLines(),
            (std::vector<std::string>{"Updated state: connected consumers: 0, producer: 0, stream: inactive"}));
  auto reader = extension.client(101);
  ASSERT_EQ(reader->startReading(), cmio::Status::ok);
  extension.settle();
  EXPECT_EQ(stateLines(),
            (std::vector<std::string>{"Updated state: connected consumers: 1, producer: 0, stream: active"}));
}

// A producer must run as the extension's user; a newer producer of that user takes over and the
// one it replaces is told that its sink stream stopped; only the current producer's stop ends the
// relay.
TEST_F(DeviceSourceTest, ProducersOfAnotherUserAreRefusedAndOnlyTheCurrentProducerStopsTheSink) {
  auto reader = extension.client(101);
  ASSERT_EQ(reader->startReading(), cmio::Status::ok);
  extension.settle();
  reader->takeFrames();
  extension.takeLogLines();

  const std::uint32_t otherUser = cmio::currentProcessCredentials().uid + 1;
  auto stranger = extension.client(303, otherUser);
  EXPECT_EQ(stranger->startProducing(), cmio::Status::illegalOperation);
  extension.settle();
  EXPECT_EQ(extension.takeLogLines(),
            (std::vector<std::string>{"Refused producer 303: it runs as user " + std::to_string(otherUser) +
                                      ", not as user " + std::to_string(otherUser - 1) + "."}));
  // One second is the placeholder's period, so a frame here shows that the refused producer left
  // the placeholder timer running.
  extension.advance(1s);
  auto frames = reader->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->imageBuffer()->inode(), extension.device().landingPageBuffer()->inode());

  auto replaced = extension.client(401);
  auto current = extension.client(402);
  // Atomic because the stop handler may run on another thread than the test body.
  std::atomic<int> toldStopped{0};
  replaced->system().setStreamStoppedHandler(replaced->sinkStream(), [&](cmio::ObjectID) { ++toldStopped; });
  ASSERT_EQ(replaced->startProducing(), cmio::Status::ok);
  extension.settle();
  ASSERT_EQ(current->startProducing(), cmio::Status::ok);
  extension.settle();
  // The stop notice has to reach the replaced client before the counter is read.
  replaced->flush();
  EXPECT_EQ(toldStopped, 1);
  auto lines = extension.takeLogLines();
  // One line for each accepted producer: the takeover starts the relay afresh, and it waits for
  // the new producer's first frame.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Waiting for first buffer."), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Ignored stop of producer 401, which was replaced."), 1);
  EXPECT_EQ(extension.device().streamSink()->stream()->streamingClients().size(), 1u);

  // Its frames and its stop now fail; the relay goes on with the current producer.
  EXPECT_EQ(replaced->produce(makeFrame(*configuration, 6, cmio::Time::make(6, 30))), cmio::Status::notRunning);
  EXPECT_EQ(replaced->stopProducing(), cmio::Status::notRunning);
  extension.settle();
  // The late stop of producer 401 changes nothing, so no state line may appear. A line with
  // producer: 0 here would mean that it had ended the relay of 402.
  EXPECT_TRUE(stateLines().empty());
  auto frame = makeFrame(*configuration, 7, cmio::Time::make(7, 30));
  ASSERT_EQ(current->produce(frame), cmio::Status::ok);
  extension.advance(kFrame);
  frames = reader->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->imageBuffer()->inode(), frame->imageBuffer()->inode());

  ASSERT_EQ(current->stopProducing(), cmio::Status::ok);
  extension.settle();
  EXPECT_EQ(stateLines(),
            (std::vector<std::string>{"Updated state: connected consumers: 1, producer: 0, stream: active"}));
}

TEST(DeviceSourcePlaceholder, MissingOrBrokenImageFailsStartUp) {
  const auto folder = velto::testing::homeDir() / "bundle";
  auto bundle = makeBundle(folder);
  auto configuration = std::make_shared<TestConfiguration>();
  configuration->assetName = "missing";
  try {
    DeviceSource::Options options;
    options.bundle = bundle;
    DeviceSource::make(configuration, std::nullopt, options);
    // Reached only when nothing was thrown. ADD_FAILURE records this and lets the test go on to
    // the broken image.
    ADD_FAILURE() << "started without its placeholder";
  } catch (const DeviceSource::Error& error) {
    EXPECT_EQ(error.errorCode(), 2);
    EXPECT_EQ(error.errorMessage(), "Landing page asset was not found.");
    EXPECT_EQ(error.errorDomain(), "CameraExtension.DeviceSource");
  }

  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the image is loaded.
  std::ofstream(folder / "broken.png") << "not a picture";
  configuration->assetName = "broken";
  try {
    DeviceSource::initializeLandingPageBuffer(*configuration, cmio::PixelFormat::yuv420v, *bundle);
    ADD_FAILURE() << "decoded a broken image";
  } catch (const DeviceSource::Error& error) {
    EXPECT_EQ(error.errorCode(), 3);
    EXPECT_EQ(error.errorMessage(), "Loading image failed.");
  }
}

TEST(DeviceSourcePlaceholder, BGRABufferIsDrawnScaledToFill) {
  auto bundle = makeBundle(velto::testing::homeDir() / "bundle", {10, 20, 30});
  TestConfiguration configuration;
  auto buffer = DeviceSource::initializeLandingPageBuffer(configuration, cmio::PixelFormat::bgra, *bundle);
  ASSERT_EQ(buffer->pixelFormatType(), cmio::PixelFormat::bgra);
  // Pixel (63, 35) is the bottom right corner, at four bytes per pixel. It has the image's colour
  // only if the drawing covers the full 64 x 36 buffer; the bytes are blue, green, red and alpha.
  const std::uint8_t* last = buffer->baseAddress() + 35 * buffer->bytesPerRow() + 4 * 63;
  EXPECT_EQ((std::array<int, 4>{last[0], last[1], last[2], last[3]}), (std::array<int, 4>{10, 20, 30, 255}));
}

TEST(DeviceSourceErrors, CodesArePositions) {
  using E = DeviceSource::Error;
  // The order of the rows is the test: each error's code must equal its index, from 0 to 5. An
  // error inserted in the middle would shift the codes after it. A status such as -6662 goes into
  // the message and leaves the code alone.
  const std::pair<E, std::string> rows[] = {
      {E::streamUnexpectedlyNil{}, "Stream was unexpectedly found to be nil."},
      {E::creatingPixelBufferPoolFailed{-6662}, "Creating the pixel buffer pool failed: -6662"},
      {E::landingPageAssetNotFound{}, "Landing page asset was not found."},
      {E::imageLoadingFailed{}, "Loading image failed."},
      {E::acquiringPixelBufferFailed{-6680}, "Acquiring pixel buffer failed: -6680"},
      {E::acquiringGraphicsContextFailed{}, "Acquiring graphics context failed."},
  };
  int position = 0;
  for (const auto& [error, message] : rows) {
    EXPECT_EQ(error.errorCode(), position++);
    EXPECT_EQ(error.errorMessage(), message);
  }
}

}  // namespace
