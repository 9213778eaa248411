#pragma once

#include "platform/coremediaio/Transport.h"

#include <filesystem>
#include <optional>

namespace platform::coremediaio {

// Services as Unix domain sockets (sequenced packets) in a folder: service "name" is the socket
// "<folder>/name.camera". Descriptors travel with the packets (SCM_RIGHTS); peer credentials
// come from SO_PEERCRED. Connections do their socket work on a strand of the shared thread pool
// and hand packets to the executor given to start().
class UnixSocketTransport final : public Transport {
 public:
  static constexpr const char* kSocketSuffix = ".camera";

  // The folder; none: the run folder (foundation::Places::ensureRunFolder()) at each call.
  explicit UnixSocketTransport(std::optional<std::filesystem::path> folder = std::nullopt);

  // A stale socket of the same name (nobody answers on it) is replaced; a live one makes listen
  // throw Error.
  std::unique_ptr<Listener> listen(const std::string& serviceName, concurrency::Executor executor,
                                   AcceptHandler onAccept) override;
  ConnectionRef connect(const std::string& serviceName) override;
  std::vector<std::string> services() const override;

  // The socket path of a service. Throws Error for a name with "/" or an empty name.
  std::filesystem::path socketPath(const std::string& serviceName) const;

  // A connection over an already connected socket of this kind (takes the descriptor).
  static ConnectionRef adopt(UniqueFd socket);

 private:
  std::filesystem::path folder() const;
  std::optional<std::filesystem::path> folder_;
};

}  // namespace platform::coremediaio
