#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/avfoundation/CaptureDevice.h"

namespace platform::avfoundation {

// A failure of capture, with a code and what() as the localized description.
class CaptureError : public std::runtime_error {
 public:
  CaptureError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The capture hardware that sessions use: a test's scripted devices, else the system's, which
// here captures from nothing (no capture from video4linux is built: making an input fails).
class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  // Throws CaptureError when no input can be made for the device.
  virtual void openInput(const CaptureDevice& device) = 0;
  virtual bool acceptsInput(const CaptureDevice& device) = 0;
  // Whether a session with inputs of these devices takes a still-image output.
  virtual bool acceptsStillImageOutput(const std::vector<CaptureDevice>& sessionInputs) = 0;
  // Takes one still image as JPEG data, or fails; the completion runs once, on a thread of the
  // backend's choosing.
  virtual void captureStill(
      const CaptureDevice& device,
      std::function<void(std::optional<std::vector<std::uint8_t>>, std::exception_ptr)> completion) = 0;

  static std::shared_ptr<CaptureBackend> current();
  // Null goes back to the system's.
  static void setCurrent(std::shared_ptr<CaptureBackend> backend);
};

// A device's input to a session.
class CaptureDeviceInput {
 public:
  // Throws CaptureError when the device cannot give input.
  static std::shared_ptr<CaptureDeviceInput> deviceInputWithDevice(const CaptureDevice& device);
  const CaptureDevice& device() const { return device_; }
  std::string description() const;

 private:
  explicit CaptureDeviceInput(CaptureDevice device) : device_(std::move(device)) {}
  CaptureDevice device_;
};

class CaptureSession;

// A connection of a session's input to one of its outputs, for a media type.
struct CaptureConnection {
  MediaType mediaType;
  std::shared_ptr<CaptureDeviceInput> input;
};

// One frame that a still capture returned: its JPEG data.
struct CaptureSampleBuffer {
  std::vector<std::uint8_t> jpegData;
};

// An output that takes still images, JPEG by default.
class CaptureStillImageOutput {
 public:
  static std::shared_ptr<CaptureStillImageOutput> make();
  std::string description() const;

  // The connection for the media type, once the output and a device input of that type are in
  // a session; none otherwise.
  std::optional<CaptureConnection> connectionWithMediaType(const MediaType& mediaType) const;
  // Captures one still image through the connection; the handler gets the buffer or the error,
  // once, on a thread of the backend's choosing.
  void captureStillImageAsynchronouslyFromConnection(
      const std::optional<CaptureConnection>& connection,
      std::function<void(std::optional<CaptureSampleBuffer>, std::exception_ptr)> handler);
  static std::vector<std::uint8_t> jpegStillImageDataRepresentation(const CaptureSampleBuffer& buffer) {
    return buffer.jpegData;
  }

 private:
  friend class CaptureSession;
  CaptureStillImageOutput() = default;
  std::weak_ptr<CaptureSession> session_;
};

enum class SessionPreset { high, photo };

// A capture session: inputs and outputs, and whether it runs. Main thread only.
class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
 public:
  static std::shared_ptr<CaptureSession> make();
  std::string description() const;

  SessionPreset sessionPreset() const { return preset_; }
  void setSessionPreset(SessionPreset preset) { preset_ = preset; }

  bool canAddInput(const CaptureDeviceInput& input) const;
  void addInput(std::shared_ptr<CaptureDeviceInput> input);
  void removeInput(const CaptureDeviceInput& input);
  const std::vector<std::shared_ptr<CaptureDeviceInput>>& inputs() const { return inputs_; }

  bool canAddOutput(const CaptureStillImageOutput& output) const;
  void addOutput(std::shared_ptr<CaptureStillImageOutput> output);
  void removeOutput(const CaptureStillImageOutput& output);
  const std::vector<std::shared_ptr<CaptureStillImageOutput>>& outputs() const { return outputs_; }

  // Returns once the session runs.
  void startRunning() { running_ = true; }
  void stopRunning() { running_ = false; }
  bool isRunning() const { return running_; }

 private:
  CaptureSession() = default;
  long number_ = 0;
  SessionPreset preset_ = SessionPreset::high;
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
  std::vector<std::shared_ptr<CaptureStillImageOutput>> outputs_;
  bool running_ = false;
};

}  // namespace platform::avfoundation
