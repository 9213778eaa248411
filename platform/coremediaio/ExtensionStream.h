#pragma once

#include "platform/coremediaio/ExtensionProperties.h"
#include "platform/coremediaio/SampleBuffer.h"
#include "platform/foundation/Uuid.h"
#include "platform/observe/Publisher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::coremediaio {

namespace detail {
class ProviderCore;
class StreamState;
}  // namespace detail

// What a stream asks of the object behind it. The provider calls these on its client queue
// (ExtensionProvider), one call at a time; a thrown exception reaches the client as the failure
// of its request, with what() as the message (an Error keeps its domain and code).
class ExtensionStreamSource {
 public:
  virtual ~ExtensionStreamSource() = default;

  virtual std::vector<ExtensionStreamFormat> formats() const = 0;
  virtual std::set<PropertyName> availableProperties() const = 0;
  // The values of the requested properties (a subset of availableProperties()).
  virtual ExtensionStreamProperties streamProperties(const std::set<PropertyName>& properties) = 0;
  virtual void setStreamProperties(const ExtensionStreamProperties& properties) = 0;

  // A client asks to start the stream: false refuses it (the client's start fails with
  // illegalOperation) and startStream is not called.
  virtual bool authorizedToStartStream(const ExtensionClient& client) = 0;
  // Called for each authorised client's start, after authorizedToStartStream. A throw refuses
  // the start. On success the client joins streamingClients().
  virtual void startStream(const ExtensionClient& client) = 0;
  // Called when a client that started the stream stops it, or when its connection closes (also
  // when its process died). The client has already left streamingClients(). Stops of clients
  // that had not started the stream are refused by the provider and never reach here.
  virtual void stopStream(const ExtensionClient& client) = 0;
};

// One stream of a device: a source (clients read its frames) or a sink (a client feeds it).
// Made by the stream source's owner, added to a device, and published when the provider's
// service runs. Thread-safe.
class ExtensionStream : public std::enable_shared_from_this<ExtensionStream> {
 public:
  enum class Direction : std::uint32_t { source = 0, sink = 1 };
  enum class ClockType : std::uint32_t { hostTime = 0, linkedCoreAudioDeviceUID = 1, custom = 2 };

  // The completion of consumeSampleBuffer: the sample (none when no frame waits), the producer's
  // sequence number, the frame's discontinuity flags, whether more frames wait behind this one,
  // and an error (with no sample) when consuming failed.
  using ConsumeHandler =
      std::function<void(SampleBufferRef sampleBuffer, std::uint64_t sequenceNumber, DiscontinuityFlags discontinuity,
                         bool hasMoreSampleBuffers, std::optional<Error> error)>;

  // `source` is held by plain reference: it must outlive the stream or call invalidate() first.
  static std::shared_ptr<ExtensionStream> make(std::string localizedName, foundation::Uuid streamID,
                                               Direction direction, ClockType clockType, ExtensionStreamSource& source);
  ~ExtensionStream();

  const std::string& localizedName() const { return localizedName_; }
  const foundation::Uuid& streamID() const { return streamID_; }
  Direction direction() const { return direction_; }
  ClockType clockType() const { return clockType_; }

  // Detaches the source: later requests fail with an error, nothing calls the source again.
  void invalidate();

  // The clients that started this stream and have not stopped it, oldest first.
  std::vector<ExtensionClient> streamingClients() const;
  // The same as a publisher: a subscriber gets the current list at once, then every change,
  // synchronously on the thread that changes the list (the provider's client queue).
  observe::Publisher<std::vector<ExtensionClient>> streamingClientsPublisher() const;

  // Tells the subscribed clients that these properties changed, with their new values. Until a
  // client writes one of them (or the source calls this again), a read of that property returns
  // the value given here rather than asking the source.
  void notifyPropertiesChanged(const PropertyDictionary& properties);
  // Forgets the notified values of these properties, so the next reads ask the source (for a
  // change the source makes to its own value without notifying it).
  void discardNotifiedValues(const std::set<PropertyName>& properties);

  // Source streams: sends the sample to every client streaming this stream, with the sample's
  // timing, `hostTimeInNanoseconds` and a sequence number counting this stream's frames. The
  // pixel buffer's memory travels as is (no copy). Without streaming clients it is dropped; a
  // reader that falls behind loses frames rather than slowing the provider. The stream lets go
  // of `sampleBuffer` before it sends. Any thread.
  void send(SampleBufferRef sampleBuffer, DiscontinuityFlags discontinuity, std::uint64_t hostTimeInNanoseconds);

  // Sink streams: takes the oldest frame `client` has fed that is still waiting. The completion
  // runs on the provider's client queue, never inside this call, so a caller may block its own
  // queue until it has run. Fails (error, no sample) on a source stream, for a client that is
  // not streaming, or when the stream is not published.
  void consumeSampleBuffer(const ExtensionClient& client, ConsumeHandler completionHandler);
  // The same, with the completion run inside this call on the caller's thread: for a caller on a
  // serial queue of its own that takes a frame and passes it on in one piece of work, without
  // waiting on the provider's queue. No lock of the stream is held while it runs.
  void consumeSampleBufferNow(const ExtensionClient& client, const ConsumeHandler& completionHandler);

  // Stops `client`'s stream from the provider's side, as if the client had stopped it: the client
  // is told (its object system forgets the start and refuses its later frames), leaves
  // streamingClients(), and the source's stopStream runs. Runs on the provider's client queue,
  // after this call; a client that does not stream this stream is left alone.
  void stopStreaming(const ExtensionClient& client);

  // Sink streams: tells the producers that a sample was used.
  void notifyScheduledOutputChanged(const ExtensionScheduledOutput& output);

  // How many frames each client may have waiting on a sink stream before the oldest is dropped.
  static constexpr std::size_t kSinkQueueCapacity = 8;

 private:
  friend class detail::ProviderCore;
  ExtensionStream(std::string localizedName, foundation::Uuid streamID, Direction direction, ClockType clockType,
                  ExtensionStreamSource& source);
  struct Consumed;
  // Takes `client`'s oldest waiting frame, under the stream's lock.
  Consumed take(const ExtensionClient& client, std::weak_ptr<detail::ProviderCore>& provider);

  std::string localizedName_;
  foundation::Uuid streamID_;
  Direction direction_;
  ClockType clockType_;
  std::shared_ptr<detail::StreamState> state_;
};

using ExtensionStreamRef = std::shared_ptr<ExtensionStream>;

}  // namespace platform::coremediaio
