/*
 * Checks how AVCaptureDeviceSnapshot gets from a device to an image, using a scripted backend in
 * place of real cameras. Failures while the input or the session is set up answer the handler with
 * null inside the call; once a capture is pending, its handler runs later on the main loop, so
 * those tests pump. The handler's null carries no reason, so the tests read the log lines as well.
 */
#include "app/ScreenShare/AVCaptureDeviceSnapshot.h"
#include "platform/avfoundation/testing/ScriptedCaptureBackend.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/oslog/Logger.h"

#include <gtest/gtest.h>

namespace {

using platform::avfoundation::CaptureBackend;
using platform::avfoundation::testing::ScriptedCaptureBackend;

class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override { CaptureBackend::setCurrent(backend); }
  void TearDown() override {
    // Handlers still queued run here, before the backend they belong to is taken away and the
    // fixture's members go.
    platform::concurrency::MainLoop::main().runUntilIdle();
    CaptureBackend::setCurrent(nullptr);
  }
  static void pump() { platform::concurrency::MainLoop::main().runUntilIdle(); }

  std::shared_ptr<ScriptedCaptureBackend> backend = std::make_shared<ScriptedCaptureBackend>();
  platform::oslog::Capture console;
  AVCaptureDeviceSnapshot snapshot;
  const platform::avfoundation::CaptureDevice camera = ScriptedCaptureBackend::device("Desk Camera");
};

TEST_F(Snapshots, EarlyFailuresAnswerNothingBeforeTheCallReturns) {
  struct Case {
    // Null means that making the input succeeds and the failure comes from the session instead.
    const char* inputError;
    bool acceptsInput;
    bool acceptsOutput;
    std::string lineStart;
  };
  const std::vector<Case> cases = {
      {"The camera is in use.", true, true,
       "AVCaptureDeviceSnapshot::createSnapshotFromDevice couldn't make input from device: <CaptureDevice [Desk "
       "Camera] scripted-Desk Camera> => The camera is in use."},
      {nullptr, false, true,
       "AVCaptureDeviceSnapshot::createSnapshotFromInput couldn't add input:<CaptureDeviceInput "},
      {nullptr, true, false,
       "AVCaptureDeviceSnapshot::createSnapshotFromInput couldn't add output:<CaptureStillImageOutput "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lineStart);
    ScriptedCaptureBackend::Script script;
    if (c.inputError) script.inputError = c.inputError;
    script.sessionAcceptsInput = c.acceptsInput;
    script.sessionAcceptsOutput = c.acceptsOutput;
    backend->script(camera, script);
    console.clear();
    int calls = 0;
    // Starts as a real image, so the null checked below can only have come from the handler.
    std::shared_ptr<platform::appkit::Image> result = platform::appkit::Image::filled({1, 1}, {});
    snapshot.createSnapshotFromDevice(camera, [&](std::shared_ptr<platform::appkit::Image> image) {
      ++calls;
      result = image;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result);
    ASSERT_EQ(console.messages().size(), 1u);
    // Only the start is compared, as the later cases stop where an object's own description
    // begins.
    EXPECT_EQ(console.messages()[0].rfind(c.lineStart, 0), 0u) << console.messages()[0];
    EXPECT_EQ(console.entries()[0].category, "console");
    EXPECT_FALSE(snapshot.session);  // never got as far as running
    EXPECT_EQ(backend->pendingCaptures(), 0u);
  }
}

TEST_F(Snapshots, TwoAtOnceCompleteOnceEachAndTearTheirSessionsDown) {
  // A missing image is recorded as width 0, so one list shows both the order and the outcome of
  // the two captures.
  std::vector<int> widths;
  snapshot.createSnapshotFromDevice(camera, [&](auto image) { widths.push_back(image ? image->pixelsWide() : 0); });
  // Read between the two calls because the second call puts its own session in this field.
  const auto first = snapshot.session;
  snapshot.createSnapshotFromDevice(camera, [&](auto image) { widths.push_back(image ? image->pixelsWide() : 0); });
  const auto second = snapshot.session;
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->isRunning());
  EXPECT_EQ(backend->pendingCaptures(), 2u);

  ASSERT_TRUE(backend->finishCapture(32, 24, 128));
  // The first capture has been finished above, so this failure goes to the second one.
  ASSERT_TRUE(backend->failCapture("The camera was unplugged."));
  EXPECT_TRUE(widths.empty());  // on the main queue
  pump();
  EXPECT_EQ(widths, (std::vector<int>{32, 0}));
  // Another turn of the loop would bring out a handler that is called twice.
  pump();
  EXPECT_EQ(widths.size(), 2u);

  EXPECT_EQ(snapshot.session, second);  // the later one, kept
  // The field holds just the second session, so each capture has to stop and empty its own session
  // and cannot go by the field.
  for (const auto& session : {first, second}) {
    EXPECT_FALSE(session->isRunning());
    EXPECT_TRUE(session->inputs().empty());
    EXPECT_TRUE(session->outputs().empty());
  }
  const auto lines = console.messages();
  ASSERT_EQ(lines.size(), 3u);
  // The error is logged when the capture fails, before the loop is pumped, so it precedes both
  // result lines although it belongs to the second capture.
  EXPECT_EQ(lines[0],
            "AVCaptureDeviceSnapshot::createSnapshotFromInput (capture finished) capture returned error: The "
            "camera was unplugged.");
  EXPECT_EQ(lines[1], "AVCaptureDeviceSnapshot::createSnapshotFromInput (on the main queue) result=<Image 32x24>");
  EXPECT_EQ(lines[2], "AVCaptureDeviceSnapshot::createSnapshotFromInput (on the main queue) result=(null)");
}

TEST_F(Snapshots, WithoutScriptingNoCameraGivesInputHere) {
  // Removes the scripted backend, so the call meets the default one, which gives no input on this
  // system. The answer is expected without a pump, as for the other early failures.
  CaptureBackend::setCurrent(nullptr);
  bool answered = false;
  snapshot.createSnapshotFromDevice(camera, [&](auto image) { answered = !image; });
  EXPECT_TRUE(answered);
  ASSERT_EQ(console.messages().size(), 1u);
  EXPECT_NE(console.messages()[0].find("no capture is built on this system"), std::string::npos);
}

}  // namespace
