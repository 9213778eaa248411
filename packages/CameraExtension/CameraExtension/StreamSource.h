#pragma once

#include "packages/CameraExtension/CameraExtension/StreamDelegates.h"
#include "packages/CameraExtension/CameraExtensionCommon/Configuration.h"
#include "packages/Common/BaseError.h"
#include "platform/coremediaio/ExtensionDevice.h"
#include "platform/coremediaio/ExtensionStream.h"
#include "platform/observe/Subscription.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace CameraExtension {

// The errors of the two streams: the same cases, codes and messages in a domain of each stream's
// own. The source stream raises the first two cases only.
enum class StreamErrorCase { noDelegateToStartStream = 1, noDelegateToStopStream = 2, noClientToStartStream = 3 };

std::string streamErrorMessage(StreamErrorCase errorCase);

template <const char* Domain>
class StreamError : public Common::BaseErrorOf<StreamError<Domain>> {
 public:
  using Case = StreamErrorCase;
  static constexpr Case noDelegateToStartStream = Case::noDelegateToStartStream;
  static constexpr Case noDelegateToStopStream = Case::noDelegateToStopStream;
  static constexpr Case noClientToStartStream = Case::noClientToStartStream;

  StreamError(Case value) : case_(value) {}
  static const std::string& domain() {
    static const std::string name = Domain;
    return name;
  }
  int errorCode() const override { return static_cast<int>(case_); }
  std::string errorMessage() const override { return streamErrorMessage(case_); }
  Case errorCase() const { return case_; }

 private:
  Case case_;
};

inline constexpr char kStreamSourceErrorDomain[] = "CameraExtension.StreamSource";
inline constexpr char kStreamSinkErrorDomain[] = "CameraExtension.StreamSink";

// The source stream, which other applications read as the camera's video. Besides video it
// publishes "scpi", the process identifiers of its readers, and serves "logg", the extension's
// log lines.
class StreamSource final : public platform::coremediaio::ExtensionStreamSource,
                           public std::enable_shared_from_this<StreamSource> {
 public:
  using Error = StreamError<kStreamSourceErrorDomain>;

  // Makes the stream, adds it to `device` and starts following its clients. Throws when the
  // format cannot be made or the device refuses the stream.
  static std::shared_ptr<StreamSource> make(const platform::coremediaio::ExtensionDeviceRef& device,
                                            std::shared_ptr<const CameraExtensionCommon::Configuration> configuration,
                                            std::weak_ptr<StreamSourceDelegate> delegate);
  ~StreamSource() override;

  const platform::coremediaio::ExtensionStreamRef& stream() const { return stream_; }

  // The "scpi" text of the current readers: their process identifiers joined by ",".
  std::string streamingClientsValue() const;

  std::vector<platform::coremediaio::ExtensionStreamFormat> formats() const override;
  std::set<platform::coremediaio::PropertyName> availableProperties() const override;
  platform::coremediaio::ExtensionStreamProperties streamProperties(
      const std::set<platform::coremediaio::PropertyName>& properties) override;
  void setStreamProperties(const platform::coremediaio::ExtensionStreamProperties& properties) override;
  bool authorizedToStartStream(const platform::coremediaio::ExtensionClient& client) override;
  void startStream(const platform::coremediaio::ExtensionClient& client) override;
  void stopStream(const platform::coremediaio::ExtensionClient& client) override;

  // The operations behind startStream and stopStream, throwing Error.
  void startStream();
  void stopStream();

 private:
  StreamSource(std::shared_ptr<const CameraExtensionCommon::Configuration> configuration,
               std::weak_ptr<StreamSourceDelegate> delegate);

  void setStreamingClients(const std::vector<platform::coremediaio::ExtensionClient>& clients);

  platform::coremediaio::ExtensionStreamRef stream_;
  mutable std::mutex mutex_;  // guards streamingClients_ and log_
  std::vector<platform::coremediaio::ExtensionClient> streamingClients_;
  std::weak_ptr<StreamSourceDelegate> delegate_;
  platform::coremediaio::ExtensionStreamFormat streamFormat_;
  std::shared_ptr<const CameraExtensionCommon::Configuration> configuration_;
  std::string log_;
  std::optional<platform::observe::Subscription> streamingClientsObserver_;
};

// The sink stream, into which a producer of this user feeds the frames the device relays.
class StreamSink final : public platform::coremediaio::ExtensionStreamSource,
                         public std::enable_shared_from_this<StreamSink> {
 public:
  // The source's two cases and noClientToStartStream.
  using Error = StreamError<kStreamSinkErrorDomain>;

  // `producerUserID`: the only user whose clients may feed the sink (the extension's own).
  // Refused producers and ignored stops are logged to `logger` when one is given.
  static std::shared_ptr<StreamSink> make(const platform::coremediaio::ExtensionDeviceRef& device,
                                          std::shared_ptr<const CameraExtensionCommon::Configuration> configuration,
                                          std::weak_ptr<StreamSinkDelegate> delegate, std::uint32_t producerUserID,
                                          std::shared_ptr<StreamLogger> logger = nullptr);
  ~StreamSink() override;

  const platform::coremediaio::ExtensionStreamRef& stream() const { return stream_; }
  // The last client authorised to start the sink; kept after it stops.
  std::optional<platform::coremediaio::ExtensionClient> client() const;

  std::vector<platform::coremediaio::ExtensionStreamFormat> formats() const override;
  std::set<platform::coremediaio::PropertyName> availableProperties() const override;
  platform::coremediaio::ExtensionStreamProperties streamProperties(
      const std::set<platform::coremediaio::PropertyName>& properties) override;
  void setStreamProperties(const platform::coremediaio::ExtensionStreamProperties& properties) override;
  bool authorizedToStartStream(const platform::coremediaio::ExtensionClient& client) override;
  void startStream(const platform::coremediaio::ExtensionClient& client) override;
  void stopStream(const platform::coremediaio::ExtensionClient& client) override;

  // The operations behind startStream and stopStream, throwing Error. A start stops the stream of
  // every other producer (the one it replaces learns that its sink stream stopped). A stop by a
  // client other than the current producer leaves the sink running; a stop without a client
  // stops it.
  void startStream();
  void stopStreamOf(const std::optional<platform::coremediaio::ExtensionClient>& stoppingClient);

  // Whether a frame of `producer` has the stream's format (codec and size). A frame that has not is
  // refused, with one log line for each producer. Any thread.
  bool acceptsFrame(const platform::coremediaio::SampleBuffer& sample,
                    const platform::coremediaio::ExtensionClient& producer);

 private:
  StreamSink(std::shared_ptr<const CameraExtensionCommon::Configuration> configuration,
             std::weak_ptr<StreamSinkDelegate> delegate, std::uint32_t producerUserID,
             std::shared_ptr<StreamLogger> logger);
  void log(const std::string& message) const;

  platform::coremediaio::ExtensionStreamRef stream_;
  std::weak_ptr<StreamSinkDelegate> delegate_;
  platform::coremediaio::ExtensionStreamFormat streamFormat_;
  std::shared_ptr<const CameraExtensionCommon::Configuration> configuration_;
  const std::uint32_t producerUserID_;
  const std::shared_ptr<StreamLogger> logger_;
  mutable std::mutex mutex_;  // guards client_ and refusedProducers_
  std::optional<platform::coremediaio::ExtensionClient> client_;
  std::set<platform::foundation::Uuid> refusedProducers_;  // those told about a frame of another format
};

}  // namespace CameraExtension
