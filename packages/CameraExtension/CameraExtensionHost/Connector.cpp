/*
 * Connects a frame producer to a camera's sink stream through the CoreMediaIO object system.
 * Construction looks up the device, then its source and sink streams, takes the sink's buffer
 * queue, starts the sink stream and finally attaches the optional listeners to the source stream.
 * After that, enqueuePixelBuffer() wraps each pixel buffer with the stored format description and
 * puts it into that same queue. Setup failures are thrown as Connector::Error cases, which carry
 * the identifier, name or status involved.
 */
#include "packages/CameraExtension/CameraExtensionHost/Connector.h"

#include "platform/coremediaio/SampleBuffer.h"
#include "platform/coremediaio/Time.h"

namespace CameraExtensionHost {

namespace cmio = platform::coremediaio;

// Errors.

const std::vector<Connector::Error>& Connector::Error::allCases() {
  // One sample of each case, in the order of the Case variant and of the names in caseName(). The
  // associated values are fillers; the random UUID is drawn once, on the first call, and then
  // stays the same.
  static const std::vector<Error> all{failedGettingDeviceID{platform::foundation::Uuid::random()},
                                      failedRetrievingSinkStreamID{""},
                                      failedRetrievingSourceStreamID{""},
                                      failedCreatingImageBuffer{0},
                                      failedStartingStream{0},
                                      failedCopyBufferQueue{0}};
  return all;
}

std::optional<std::string_view> Connector::Error::caseName() const {
  // Indexed by the variant's position, so this order must match Case exactly: failedStartingStream
  // is alternative 4 and takes names[4]. A case added to Case needs its name at the same position,
  // or later names shift and the last index runs past the array.
  static constexpr std::string_view names[] = {"failedGettingDeviceID",          "failedRetrievingSinkStreamID",
                                               "failedRetrievingSourceStreamID", "failedCreatingImageBuffer",
                                               "failedStartingStream",           "failedCopyBufferQueue"};
  return names[case_.index()];
}

std::string Connector::Error::errorMessage() const {
  struct Message {
    std::string operator()(const failedGettingDeviceID&) const { return "Cannot find camera."; }
    std::string operator()(const failedRetrievingSinkStreamID&) const { return "Failed retrieving sink stream ID."; }
    std::string operator()(const failedRetrievingSourceStreamID&) const {
      return "Failed retrieving source stream ID.";
    }
    std::string operator()(const failedCreatingImageBuffer& e) const {
      return "Failed creating image buffer: " + std::to_string(e.status) + ".";
    }
    std::string operator()(const failedStartingStream& e) const {
      return "Failed starting stream: " + std::to_string(e.status) + ".";
    }
    std::string operator()(const failedCopyBufferQueue& e) const {
      return "Failed copying buffer queue: " + std::to_string(e.status) + ".";
    }
  };
  return std::visit(Message{}, case_);
}

// The connector.

Connector::Connector(const Configuration& configuration, StreamingClientsHandler streamingClientsHandler,
                     MessageHandler messageHandler, std::shared_ptr<ConnectorDelegate> delegate,
                     cmio::ObjectSystem& system, const platform::concurrency::Clock& clock)
    : clock_(&clock) {
  const auto device = CMIOObjectID::deviceID(configuration.deviceUUID, system);
  if (!device) throw Error(Error::failedGettingDeviceID{configuration.deviceUUID});
  const auto source = device->streamID(configuration.sourceStreamName);
  if (!source) throw Error(Error::failedRetrievingSourceStreamID{configuration.sourceStreamName});
  const auto sink = device->streamID(configuration.sinkStreamName);
  if (!sink) throw Error(Error::failedRetrievingSinkStreamID{configuration.sinkStreamName});
  // Taken before the stream is started, so a failure here leaves nothing to stop. It stays in a
  // local until all steps have succeeded.
  auto queue = copyBufferQueue(*sink, std::move(delegate));
  const cmio::OSStatus status = system.deviceStartStream(device->value(), sink->value());
  if (status != cmio::Status::ok) throw Error(Error::failedStartingStream{status});
  // The sink stream is running from here on. Either listener can throw when its registration is
  // refused, and the destructor does not run for a connector whose constructor throws, so the stop
  // has to happen here.
  try {
    if (streamingClientsHandler)
      streamingClientsListener.emplace(*source, std::nullopt, std::move(streamingClientsHandler));
    if (messageHandler) logListener.emplace(*source, std::move(messageHandler));
  } catch (...) {
    // Started and then left, the sink would keep the extension waiting for frames that never
    // come, its readers without even the placeholder.
    system.deviceStopStream(device->value(), sink->value());
    // Rethrowing also destroys the members built so far: if the log listener fails, an already
    // attached streaming clients listener ends with it.
    throw;
  }
  deviceID = device->value();
  sourceStreamID = source->value();
  sinkStreamID = sink->value();
  videoFormatDescription = configuration.videoFormatDescription;
  sinkQueue = std::move(queue);
}

cmio::SimpleQueueRef Connector::copyBufferQueue(CMIOObjectID stream, std::shared_ptr<ConnectorDelegate> delegate) {
  cmio::SimpleQueueRef queue;
  // The callback owns the delegate through its capture, so the connector needs no member for it. A
  // null delegate is accepted and alterations are then ignored.
  const cmio::OSStatus status = stream.system().streamCopyBufferQueue(
      stream.value(),
      [delegate = std::move(delegate)](cmio::ObjectID streamID, std::uint64_t token) {
        if (delegate) delegate->queueAltered(streamID, token);
      },
      queue);
  // A success status without a queue counts as a failure too, and is then reported with the
  // success status. Callers can therefore use the returned queue without a null check.
  if (status != cmio::Status::ok || !queue) throw Error(Error::failedCopyBufferQueue{status});
  return queue;
}

void Connector::enqueuePixelBuffer(const cmio::PixelBufferRef& pixelBuffer) const {
  // Only the middle field, the presentation time, is set; duration and decode time are marked
  // invalid. The clock is read before wrapping, so the stamp does not include the time spent on
  // it.
  const cmio::SampleTimingInfo timing{cmio::Time::invalid(), cmio::hostTimeClockNow(*clock_), cmio::Time::invalid()};
  cmio::SampleBufferRef sample;
  const cmio::OSStatus created =
      cmio::SampleBuffer::createReadyWithImageBuffer(pixelBuffer, videoFormatDescription, timing, sample);
  if (created != cmio::Status::ok) throw Error(Error::failedCreatingImageBuffer{created});
  // Success without a sample is turned into the same error with status 0, so an empty reference
  // never reaches the queue.
  if (!sample) throw Error(Error::failedCreatingImageBuffer{0});
  const cmio::OSStatus queued = sinkQueue->enqueue(std::move(sample));
  if (queued != cmio::Status::ok) {
    // The queue's own status is kept as the error code, so a caller can tell a refusal from a
    // wrapping failure, which is a Connector::Error.
    throw cmio::Error(cmio::kErrorDomain, queued,
                      "The sink queue refused the sample buffer: " + std::to_string(queued) + ".");
  }
}

Connector::Configuration connectorConfiguration(const CameraExtensionCommon::Configuration& configuration) {
  auto description = CameraExtensionCommon::Configuration::makeVideoFormatDescription(
      CameraExtensionCommon::rawValue(configuration.codecType()), configuration.resolution());
  return Connector::Configuration{configuration.deviceUUID(), configuration.sourceStreamName(),
                                  configuration.sinkStreamName(), std::move(description)};
}

}  // namespace CameraExtensionHost
