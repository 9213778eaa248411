#pragma once

#include "platform/appkit/Image.h"
#include "platform/avfoundation/CaptureSession.h"

#include <functional>
#include <memory>

// Takes one still image from a capture device through a short-lived capture session of its own
// and hands it back as an image, or nothing when that fails; the completion is called exactly
// once: at once on the caller's thread for a failure before the capture, else on the main
// queue. Writes its diagnostics to the console (the system log's "console" category). Main
// thread.
class AVCaptureDeviceSnapshot {
 public:
  using Completion = std::function<void(std::shared_ptr<platform::appkit::Image>)>;

  void createSnapshotFromDevice(const platform::avfoundation::CaptureDevice& device, Completion completion);
  void createSnapshotFromInput(std::shared_ptr<platform::avfoundation::CaptureDeviceInput> input,
                               Completion completion);

  // The session of the latest snapshot that got as far as running; kept (stopped) afterwards.
  std::shared_ptr<platform::avfoundation::CaptureSession> session;
};
