#pragma once

#include "packages/CameraExtension/CameraExtensionCommon/LogCollectionMode.h"
#include "packages/CameraExtension/CameraExtensionCommon/SupportedVideoCodec.h"
#include "platform/coremediaio/Types.h"
#include "platform/coremediaio/VideoFormatDescription.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <exception>
#include <string>

namespace CameraExtensionCommon {

using CMVideoDimensions = platform::coremediaio::VideoDimensions;
using CMVideoFormatDescription = platform::coremediaio::VideoFormatDescriptionRef;

// A format description could not be made.
class ConfigurationError : public std::exception {
 public:
  struct creatingVideoFormatDescriptionFailed {
    std::int32_t status;
  };

  ConfigurationError(creatingVideoFormatDescriptionFailed value) : case_(value) {}

  // The platform status; 0 when the platform reported success without a description.
  std::int32_t status() const { return case_.status; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  creatingVideoFormatDescriptionFailed case_;
  std::string what_ = "creatingVideoFormatDescriptionFailed(status: " + std::to_string(case_.status) + ")";
};

// How the camera extension is configured: device and stream names and identifiers, the one video
// format, frame rates and logging.
class Configuration {
 public:
  virtual ~Configuration() = default;

  // The image resource shown while no producer feeds the sink stream.
  virtual std::string landingPageAssetName() const = 0;
  virtual std::string landingPageAssetExtension() const = 0;
  virtual std::string name() const = 0;
  virtual std::string manufacturer() const = 0;
  virtual std::string model() const = 0;
  virtual std::string sourceStreamName() const = 0;
  virtual std::string sinkStreamName() const = 0;
  // Frames per second of the source stream.
  virtual std::int64_t frameRate() const = 0;
  // Frames per second of the placeholder image.
  virtual std::int64_t idleFrameRate() const = 0;
  virtual CMVideoDimensions resolution() const = 0;
  virtual SupportedVideoCodec codecType() const = 0;
  virtual platform::foundation::Uuid deviceUUID() const = 0;
  virtual platform::foundation::Uuid cameraStreamUUID() const = 0;
  virtual platform::foundation::Uuid sinkStreamUUID() const = 0;
  virtual std::string logSubsystem() const = 0;
  virtual std::string logCategory() const = 0;
  // The prefix of every log line delivered through "logg".
  virtual std::string logMessagePrefix() const = 0;
  virtual LogCollectionMode logCollectionMode() const = 0;

  // A video format description of `codecType` and `dimensions` with no extensions. Throws
  // ConfigurationError with the platform status when none can be made.
  static CMVideoFormatDescription makeVideoFormatDescription(std::uint32_t codecType, CMVideoDimensions dimensions);
};

}  // namespace CameraExtensionCommon
