#pragma once

#include "platform/coremediaio/Transport.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform::coremediaio {

// Services inside one process, for tests: connect() pairs two in-memory ends. Packets are
// handed to the receiving end's executor as they are sent; descriptors are passed as they are
// (the same open files), so memory identity holds as over a socket. Each end reports the
// credentials given for it, so a test can play a client of another user.
class InProcessTransport final : public Transport {
 public:
  InProcessTransport() = default;

  std::unique_ptr<Listener> listen(const std::string& serviceName, concurrency::Executor executor,
                                   AcceptHandler onAccept) override;
  // Connects as this process.
  ConnectionRef connect(const std::string& serviceName) override;
  // Connects as `client`: the service end reports these credentials.
  ConnectionRef connectAs(const std::string& serviceName, PeerCredentials client);
  std::vector<std::string> services() const override;

 private:
  struct Service;
  friend struct Service;
  mutable std::mutex mutex_;
  std::map<std::string, std::weak_ptr<Service>> services_;
};

}  // namespace platform::coremediaio
