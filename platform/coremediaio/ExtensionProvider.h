#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Executor.h"
#include "platform/coremediaio/ExtensionDevice.h"
#include "platform/coremediaio/ExtensionProperties.h"
#include "platform/coremediaio/Transport.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::coremediaio {

namespace detail {
class ProviderCore;
}

// What the provider asks of the object behind it; called on the provider's client queue.
class ExtensionProviderSource {
 public:
  virtual ~ExtensionProviderSource() = default;
  // A client connected. A throw refuses it (the connection is closed).
  virtual void connect(const ExtensionClient& client) = 0;
  // A client's connection closed; its streams have been stopped.
  virtual void disconnect(const ExtensionClient& client) = 0;
  virtual std::set<PropertyName> availableProperties() const = 0;
  virtual ExtensionProviderProperties providerProperties(const std::set<PropertyName>& properties) = 0;
  virtual void setProviderProperties(const ExtensionProviderProperties& properties) = 0;
};

// The extension side: carries the devices and publishes them to clients.
//
// Every call into the sources (provider, devices, streams) and every consumeSampleBuffer
// completion runs on the client queue: the executor given at creation, or, without one, a serial
// queue of the provider's own on the process's provider loop, an event loop with a thread of its
// own ("cmio.provider"). The socket work runs there as well.
class ExtensionProvider : public std::enable_shared_from_this<ExtensionProvider> {
 public:
  // `source` is held by plain reference and must outlive the provider's service. `clock` (none:
  // the system clock) times the provider's deadlines: a client that has not said hello within
  // 5 s is closed. At most 256 clients are served at once; the next are closed at once.
  static std::shared_ptr<ExtensionProvider> make(ExtensionProviderSource& source,
                                                 std::optional<concurrency::Executor> clientQueue = std::nullopt,
                                                 concurrency::Clock* clock = nullptr);
  ~ExtensionProvider();

  // Adds a device. Throws Error when one with the same identifier is already there.
  void addDevice(const ExtensionDeviceRef& device);
  void removeDevice(const ExtensionDeviceRef& device);
  std::vector<ExtensionDeviceRef> devices() const;

  // The connected clients.
  std::vector<ExtensionClient> clients() const;

  // Publishes the provider as `serviceName` (the extension's identifier, e.g.
  // "app.velto.corvel.extension") on `transport`; without one, a UnixSocketTransport in the
  // run folder (socket "<serviceName>.camera"). Throws Error when the service cannot be
  // published (another provider runs under that name, the run folder is unusable).
  static void startService(const std::shared_ptr<ExtensionProvider>& provider, const std::string& serviceName,
                           TransportRef transport = nullptr);
  // Stops publishing and closes every client connection. The sources are not told (no
  // stopStream or disconnect): the service is going away. With the provider's own client queue,
  // returns once a request being handled has finished, so no source is called afterwards.
  void stopService();

  concurrency::Executor clientQueue() const;

 private:
  ExtensionProvider() = default;
  std::shared_ptr<detail::ProviderCore> core_;
};

using ExtensionProviderRef = std::shared_ptr<ExtensionProvider>;

}  // namespace platform::coremediaio
