#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/avfoundation/CaptureSession.h"

namespace platform::avfoundation::testing {

// Capture hardware for tests: what making an input, adding to a session and each still capture
// do, per device, and the captures in flight, which complete when the test finishes them (on
// the test's thread). Thread-safe.
class ScriptedCaptureBackend final : public CaptureBackend {
 public:
  struct Script {
    // The failure of making an input; none: it works.
    std::optional<std::string> inputError;
    bool sessionAcceptsInput = true;
    bool sessionAcceptsOutput = true;
  };

  // A camera of that name whose unique identifier is "scripted-<name>".
  static CaptureDevice device(const std::string& name);

  void script(const CaptureDevice& device, Script script);
  // How many captures wait.
  std::size_t pendingCaptures() const;
  // Completes the oldest waiting capture with a JPEG of width x height of one grey, or with a
  // failure; false when none waits.
  bool finishCapture(int width, int height, std::uint8_t grey);
  bool failCapture(const std::string& description);

  void openInput(const CaptureDevice& device) override;
  bool acceptsInput(const CaptureDevice& device) override;
  bool acceptsStillImageOutput(const std::vector<CaptureDevice>& sessionInputs) override;
  void captureStill(
      const CaptureDevice& device,
      std::function<void(std::optional<std::vector<std::uint8_t>>, std::exception_ptr)> completion) override;

 private:
  Script scriptOf(const CaptureDevice& device) const;
  using Completion = std::function<void(std::optional<std::vector<std::uint8_t>>, std::exception_ptr)>;
  Completion takeOldest();

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Script>> scripts_;
  std::vector<Completion> pending_;
};

}  // namespace platform::avfoundation::testing
