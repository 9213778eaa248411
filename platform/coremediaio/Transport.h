#pragma once

#include "platform/concurrency/Executor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::coremediaio {

// An owned file descriptor, closed on destruction. Move-only.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // A duplicate (close-on-exec); throws Error when dup fails.
  UniqueFd duplicate() const;

 private:
  int fd_ = -1;
};

// Who is on the other end of a connection, as the kernel reports it (SO_PEERCRED).
struct PeerCredentials {
  std::int32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  friend bool operator==(const PeerCredentials&, const PeerCredentials&) = default;
};

// The credentials of this process.
PeerCredentials currentProcessCredentials();

// One message: bytes and the file descriptors passed with them.
struct Packet {
  std::vector<std::uint8_t> bytes;
  std::vector<UniqueFd> fds;
};

// Largest packet and most descriptors a transport carries.
inline constexpr std::size_t kMaxPacketSize = 256 * 1024;
inline constexpr std::size_t kMaxPacketFds = 8;

// One packet channel between two processes (or two parts of one process in tests). Packets
// keep their boundaries and order. Thread-safe.
class Connection {
 public:
  using PacketHandler = std::function<void(Packet packet)>;
  using ClosedHandler = std::function<void()>;

  virtual ~Connection() = default;

  // The process and user on the other end.
  virtual PeerCredentials peerCredentials() const = 0;
  // Starts delivering: each received packet to onPacket, then onClosed once when the other end
  // closed or the connection failed, all on `executor`, one at a time. Call once.
  virtual void start(concurrency::Executor executor, PacketHandler onPacket, ClosedHandler onClosed) = 0;
  // Sends a packet or queues it. Never blocks. A droppable packet (a frame) goes only while the
  // other end has no more than a few packets unread (kUnreadFrames frame messages; its reads
  // return the credit) and the system takes it at once; otherwise it is discarded (returns false)
  // and the connection stays: a peer that does not read misses frames, and so does a peer the
  // system cannot pass more descriptors to for now. Any other packet waits, when the other end is
  // slow, in a queue of at most kMaxPendingPackets; beyond that the connection closes. Returns
  // false when the connection is closed.
  virtual bool send(Packet packet, bool droppable = false) = 0;
  // Closes this end. No handler runs after close() returns, except one already running.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;

  static constexpr std::size_t kMaxPendingPackets = 64;
  static constexpr std::size_t kUnreadFrames = 6;
};

using ConnectionRef = std::shared_ptr<Connection>;

// A published service: accepts connections until closed (or destroyed).
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void close() = 0;
};

// How services are published and reached: Unix domain sockets between processes
// (UnixSocketTransport), or an in-memory registry inside one process (InProcessTransport).
class Transport {
 public:
  using AcceptHandler = std::function<void(ConnectionRef connection)>;

  virtual ~Transport() = default;

  // Publishes `serviceName`; each new connection is handed to onAccept on `executor`. Throws
  // Error when the name is taken by a running service or cannot be published.
  virtual std::unique_ptr<Listener> listen(const std::string& serviceName, concurrency::Executor executor,
                                           AcceptHandler onAccept) = 0;
  // Connects to a published service. Throws Error when there is none or it refuses.
  virtual ConnectionRef connect(const std::string& serviceName) = 0;
  // The names of the services published now.
  virtual std::vector<std::string> services() const = 0;
};

using TransportRef = std::shared_ptr<Transport>;

}  // namespace platform::coremediaio
