#pragma once

#include "packages/CameraExtension/CameraExtensionCommon/Configuration.h"
#include "packages/CameraExtension/CameraExtensionHost/CMIOObjectID.h"
#include "packages/CameraExtension/CameraExtensionHost/LogListener.h"
#include "packages/CameraExtension/CameraExtensionHost/StreamingClientsListener.h"
#include "packages/Common/BaseError.h"
#include "platform/concurrency/Clock.h"
#include "platform/coremediaio/ObjectSystem.h"
#include "platform/coremediaio/PixelBuffer.h"
#include "platform/coremediaio/SimpleQueue.h"
#include "platform/coremediaio/VideoFormatDescription.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace CameraExtensionHost {

// Told when the sink stream's buffer queue has been altered, on the object system's thread.
class ConnectorDelegate {
 public:
  virtual ~ConnectorDelegate() = default;
  virtual void queueAltered(std::uint32_t streamID, std::uint64_t token) = 0;
};

// The client of the camera's sink stream, for a producer of the camera's frames: finds the device
// and its two streams, starts the sink stream and puts each pixel buffer, timed by the host-time
// clock, into the sink's buffer queue. It can follow the source stream's clients and log lines.
struct Connector {
  struct Configuration {
    platform::foundation::Uuid deviceUUID;
    std::string sourceStreamName;
    std::string sinkStreamName;
    platform::coremediaio::VideoFormatDescriptionRef videoFormatDescription;
  };

  class Error : public Common::BaseErrorWithAssociatedValues<Error> {
   public:
    struct failedGettingDeviceID {
      platform::foundation::Uuid uuid;
    };
    struct failedRetrievingSinkStreamID {
      std::string streamName;
    };
    struct failedRetrievingSourceStreamID {
      std::string streamName;
    };
    struct failedCreatingImageBuffer {
      std::int32_t status;
    };
    struct failedStartingStream {
      std::int32_t status;
    };
    struct failedCopyBufferQueue {
      std::int32_t status;
    };
    using Case = std::variant<failedGettingDeviceID, failedRetrievingSinkStreamID, failedRetrievingSourceStreamID,
                              failedCreatingImageBuffer, failedStartingStream, failedCopyBufferQueue>;

    template <class C>
    requires std::is_constructible_v<Case, C> Error(C c) : case_(std::move(c)) {}

    static const std::string& domain() {
      static const std::string name = "CameraExtension.Connector";
      return name;
    }
    static const std::vector<Error>& allCases();
    std::optional<std::string_view> caseName() const override;
    std::string errorMessage() const override;
    const Case& errorCase() const { return case_; }

   private:
    Case case_;
  };

  using StreamingClientsHandler = StreamingClientsListener::StreamingClientsHandler;
  using MessageHandler = LogListener::MessageHandler;

  // Steps stop at the first failure (Error, or a refused listener registration); a failure after
  // the sink stream was started stops it again first. `system` and `clock` (host time of the
  // frames) are the process's unless given.
  explicit Connector(const Configuration& configuration, StreamingClientsHandler streamingClientsHandler = nullptr,
                     MessageHandler messageHandler = nullptr, std::shared_ptr<ConnectorDelegate> delegate = nullptr,
                     platform::coremediaio::ObjectSystem& system = platform::coremediaio::ObjectSystem::shared(),
                     const platform::concurrency::Clock& clock = platform::concurrency::systemClock());

  // Puts the pixel buffer into the sink queue as a ready sample buffer stamped with the host time
  // of this call (no duration). Throws failedCreatingImageBuffer when it cannot be wrapped (for
  // one that does not match the format description) and the queue's error
  // (platform::coremediaio::Error with its status) when the queue refuses it; the connector stays
  // usable either way. One producer thread at a time.
  void enqueuePixelBuffer(const platform::coremediaio::PixelBufferRef& pixelBuffer) const;

  // The stream's buffer queue, with queue alterations told to `delegate`, which the callback
  // keeps. Throws failedCopyBufferQueue.
  static platform::coremediaio::SimpleQueueRef copyBufferQueue(CMIOObjectID stream,
                                                               std::shared_ptr<ConnectorDelegate> delegate);

  std::uint32_t deviceID = 0;
  std::uint32_t sourceStreamID = 0;
  std::uint32_t sinkStreamID = 0;
  platform::coremediaio::VideoFormatDescriptionRef videoFormatDescription;
  platform::coremediaio::SimpleQueueRef sinkQueue;
  std::optional<LogListener> logListener;
  std::optional<StreamingClientsListener> streamingClientsListener;

  friend bool operator==(const Connector& a, const Connector& b) {
    return a.deviceID == b.deviceID && a.sourceStreamID == b.sourceStreamID && a.sinkStreamID == b.sinkStreamID &&
           a.videoFormatDescription == b.videoFormatDescription && a.sinkQueue == b.sinkQueue &&
           a.logListener == b.logListener && a.streamingClientsListener == b.streamingClientsListener;
  }

 private:
  const platform::concurrency::Clock* clock_;
};

// The connector's configuration of the camera: the format description of its codec and
// resolution and the device and stream names. Throws ConfigurationError.
Connector::Configuration connectorConfiguration(const CameraExtensionCommon::Configuration& configuration);

}  // namespace CameraExtensionHost
