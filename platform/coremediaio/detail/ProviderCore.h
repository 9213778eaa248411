#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Timer.h"
#include "platform/coremediaio/ExtensionProvider.h"
#include "platform/coremediaio/Protocol.h"
#include "platform/coremediaio/detail/ProviderLoop.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace platform::coremediaio::detail {

class StreamState;

// The provider's engine: the published service, the client sessions and the requests.
// Requests are handled on the client queue only.
class ProviderCore : public std::enable_shared_from_this<ProviderCore> {
 public:
  ProviderCore(ExtensionProviderSource& source, std::optional<concurrency::Executor> clientQueue,
               concurrency::Clock& clock);
  ~ProviderCore();

  concurrency::Executor clientQueue() const { return clientQueue_; }

  void addDevice(const ExtensionDeviceRef& device);
  void removeDevice(const ExtensionDeviceRef& device);
  std::vector<ExtensionDeviceRef> devices() const;
  std::vector<ExtensionClient> clients() const;

  void start(const std::string& serviceName, TransportRef transport);
  void stop();

  // Links a stream to this provider (when it or its device is added), or unlinks it.
  void attach(const ExtensionStreamRef& stream);
  void detach(const ExtensionStreamRef& stream);
  void devicesChanged();
  // Stops `client`'s stream from this side (see ExtensionStream::stopStreaming), on the client
  // queue.
  void stopStreaming(const ExtensionStreamRef& stream, const ExtensionClient& client);

  // The most clients at once; the next are closed at once.
  static constexpr std::size_t kMaxClients = 256;
  // How long a client may take to say hello.
  static constexpr auto kHelloTimeout = std::chrono::seconds(5);

  static std::shared_ptr<StreamState> stateOf(const ExtensionStream& stream) { return stream.state_; }
  static std::weak_ptr<ProviderCore>& providerOf(ExtensionDevice& device) { return device.provider_; }

 private:
  struct Session {
    ExtensionClient client;
    ConnectionRef connection;
    bool connected = false;  // hello done, provider source told
    std::set<foundation::Uuid> started;
    concurrency::Timer helloDeadline;
  };

  void accept(ConnectionRef connection);
  void received(const std::shared_ptr<Session>& session, Packet packet);
  void handle(const std::shared_ptr<Session>& session, protocol::Message& message);
  void closed(const std::shared_ptr<Session>& session);
  void dropSession(const std::shared_ptr<Session>& session, const std::string& reason);

  boost::json::object describe() const;
  boost::json::object getProperties(const boost::json::object& body);
  void setProperties(const boost::json::object& body);
  void subscribe(const std::shared_ptr<Session>& session, const boost::json::object& body, bool add);
  void startStream(const std::shared_ptr<Session>& session, const ExtensionStreamRef& stream);
  OSStatus stopStream(const std::shared_ptr<Session>& session, const ExtensionStreamRef& stream, std::string& message);
  void receiveFrame(const std::shared_ptr<Session>& session, protocol::Message& message);

  ExtensionDeviceRef findDevice(const foundation::Uuid& id) const;
  ExtensionStreamRef findStream(const foundation::Uuid& id) const;

  ExtensionProviderSource& source_;
  concurrency::Clock& clock_;
  std::optional<ProviderStrand> ownQueue_;
  concurrency::Executor clientQueue_;

  mutable std::mutex mutex_;
  std::vector<ExtensionDeviceRef> devices_;
  std::map<foundation::Uuid, std::shared_ptr<Session>> sessions_;
  std::unique_ptr<Listener> listener_;
  TransportRef transport_;
};

}  // namespace platform::coremediaio::detail
