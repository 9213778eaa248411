#include "platform/coremediaio/UnixSocketTransport.h"

#include "platform/concurrency/SerialExecutor.h"
#include "platform/coremediaio/Types.h"
#include "platform/foundation/Places.h"
#include "platform/oslog/Logger.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>

namespace platform::coremediaio {

namespace {

using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

const oslog::Logger& transportLog() {
  static const oslog::Logger logger("platform.coremediaio", "transport");
  return logger;
}

Error systemError(const std::string& what, int error = errno) {
  return Error(kErrorDomain, error, what + ": " + std::strerror(error));
}

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    throw Error(kErrorDomain, ENAMETOOLONG, "The socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// One connected socket. From start() on, the socket belongs to the executor given there: it waits
// in that executor's event loop, and its waits are armed and complete on the executor, where each
// packet read is handed on at once (no further hop). Writes go out at once when the socket takes
// them, else wait in a bounded queue for the socket to drain.
class SocketConnection final : public Connection, public std::enable_shared_from_this<SocketConnection> {
 public:
  explicit SocketConnection(UniqueFd socket) : socket_(std::move(socket)), fd_(socket_.get()) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
      peer_ = PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }

  ~SocketConnection() override {
    if (descriptor_) {
      boost::system::error_code ignored;
      descriptor_->close(ignored);
    }
  }

  PeerCredentials peerCredentials() const override { return peer_; }

  void start(concurrency::Executor executor, PacketHandler onPacket, ClosedHandler onClosed) override {
    {
      std::lock_guard lock(mutex_);
      if (executor_) return;
      executor_ = executor;
      onPacket_ = std::move(onPacket);
      onClosed_ = std::move(onClosed);
      descriptor_.emplace(executor, socket_.release());
    }
    started_ = true;
    auto self = shared_from_this();
    boost::asio::post(executor, [self] {
      self->waitForRead();
      // Packets queued before the start wait for the socket from here.
      std::lock_guard lock(self->writeMutex_);
      if (!self->writeQueue_.empty() && !self->waitingForWrite_) {
        self->waitingForWrite_ = true;
        self->waitForWrite();
      }
    });
  }

  bool send(Packet packet, bool droppable) override {
    if (closed_) return false;
    if (packet.bytes.empty() || packet.bytes.size() > kMaxPacketSize || packet.fds.size() > kMaxPacketFds) {
      return false;
    }
    std::unique_lock lock(writeMutex_);
    if (droppable) {
      // A frame waits for nobody: it goes now or this peer misses it.
      if (!writeQueue_.empty() || unreadBytes() >= kUnreadBytes) return false;
      const Sent result = sendNow(packet);
      if (result == Sent::done) return true;
      if (result == Sent::later || result == Sent::refused) return false;
      lock.unlock();
      fail();
      return false;
    }
    if (writeQueue_.empty()) {
      const Sent result = sendNow(packet);
      if (result == Sent::done) return true;
      if (result != Sent::later) {
        lock.unlock();
        fail();
        return false;
      }
    }
    if (writeQueue_.size() >= kMaxPendingPackets) {
      lock.unlock();
      fail();
      return false;
    }
    writeQueue_.push_back(std::move(packet));
    // Before the start the queue waits for it.
    if (waitingForWrite_ || !started_) return true;
    waitingForWrite_ = true;
    lock.unlock();
    auto self = shared_from_this();
    boost::asio::post(executor(), [self] {
      std::lock_guard lock(self->writeMutex_);
      self->waitForWrite();
    });
    return true;
  }

  void close() override {
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    std::optional<concurrency::Executor> executor;
    {
      std::lock_guard lock(mutex_);
      onPacket_ = nullptr;
      onClosed_ = nullptr;
      executor = executor_;
    }
    if (!executor) return;  // nothing waits yet
    auto self = shared_from_this();
    boost::asio::post(*executor, [self] {
      boost::system::error_code ignored;
      self->descriptor_->cancel(ignored);
    });
  }

  bool isOpen() const override { return !closed_; }

 private:
  concurrency::Executor executor() const {
    std::lock_guard lock(mutex_);
    return *executor_;
  }

  // The bytes of what this end sent that the other end has not read yet, as the socket counts
  // them (each message with its overhead: a frame message takes some 1.3 KB).
  int unreadBytes() const {
    int pending = 0;
    return ::ioctl(fd_, SIOCOUTQ, &pending) == 0 ? pending : 0;
  }

  // How a send went: done; later (the socket is full); refused for now (too many descriptors in
  // flight for this user); failed.
  enum class Sent { done, later, refused, failed };

  Sent sendNow(const Packet& packet) {
    iovec vector{const_cast<std::uint8_t*>(packet.bytes.data()), packet.bytes.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPacketFds)] = {};
    if (!packet.fds.empty()) {
      const std::size_t size = sizeof(int) * packet.fds.size();
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(size);
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(size);
      int* fds = reinterpret_cast<int*>(CMSG_DATA(header));
      for (std::size_t i = 0; i < packet.fds.size(); ++i) fds[i] = packet.fds[i].get();
    }
    for (;;) {
      const ssize_t sent = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent >= 0) return Sent::done;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::later;
      if (errno == ETOOMANYREFS) return Sent::refused;
      return Sent::failed;
    }
  }

  // On the executor, with the write lock held.
  void waitForWrite() {
    auto self = shared_from_this();
    descriptor_->async_wait(boost::asio::posix::descriptor_base::wait_write,
                            [self](const boost::system::error_code& error) {
                              if (error || self->closed_) return;
                              self->flush();
                            });
  }

  // On the executor.
  void flush() {
    std::unique_lock lock(writeMutex_);
    while (!writeQueue_.empty()) {
      const Sent result = sendNow(writeQueue_.front());
      if (result == Sent::later) {
        waitForWrite();
        return;
      }
      if (result != Sent::done) {
        writeQueue_.clear();
        waitingForWrite_ = false;
        lock.unlock();
        fail();
        return;
      }
      writeQueue_.pop_front();
    }
    waitingForWrite_ = false;
  }

  // On the executor.
  void waitForRead() {
    if (closed_) return;
    auto self = shared_from_this();
    descriptor_->async_wait(boost::asio::posix::descriptor_base::wait_read,
                            [self](const boost::system::error_code& error) {
                              if (self->closed_) return;
                              if (error) {
                                self->fail();
                                return;
                              }
                              self->readAvailable();
                            });
  }

  // On the executor: reads every packet there is and hands each on as it comes.
  void readAvailable() {
    // One buffer of the largest size for every read, kept with the connection; each packet
    // takes only the bytes it received.
    if (!readBuffer_) readBuffer_ = std::make_unique<std::uint8_t[]>(kMaxPacketSize);
    for (;;) {
      Packet packet;
      iovec vector{readBuffer_.get(), kMaxPacketSize};
      msghdr message{};
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPacketFds)] = {};
      message.msg_control = control;
      message.msg_controllen = sizeof(control);
      const ssize_t received = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (received < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          waitForRead();
          return;
        }
        fail();
        return;
      }
      // Take every descriptor first, so none leaks whatever follows.
      for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* fds = reinterpret_cast<const int*>(CMSG_DATA(header));
        for (std::size_t i = 0; i < count; ++i) packet.fds.emplace_back(fds[i]);
      }
      if (received == 0) {
        fail();  // the other end closed
        return;
      }
      if ((message.msg_flags & MSG_TRUNC) != 0) {
        fail();  // larger than any packet of ours: not a peer we speak with
        return;
      }
      if ((message.msg_flags & MSG_CTRUNC) != 0) {
        // Its descriptors did not all arrive (this process is out of descriptors, or the peer sent
        // more than a packet carries): the packet is lost, with those that came, not the peer.
        transportLog().error("A packet of " + std::to_string(received) + " bytes lost its descriptors (" +
                             std::to_string(packet.fds.size()) + " arrived) and was dropped.");
        continue;
      }
      packet.bytes.assign(readBuffer_.get(), readBuffer_.get() + received);
      PacketHandler handler;
      {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        handler = onPacket_;
      }
      if (handler) handler(std::move(packet));
      if (closed_) return;  // the handler closed the connection
    }
  }

  // The connection ends: the closed handler runs once, after every packet already handed on.
  void fail() {
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    ClosedHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = std::move(onClosed_);
      if (!executor_) return;
    }
    auto self = shared_from_this();
    boost::asio::post(executor(), [self, handler = std::move(handler)] {
      {
        std::lock_guard lock(self->mutex_);
        self->onPacket_ = nullptr;
      }
      if (handler) handler();
    });
  }

  UniqueFd socket_;  // until start() hands it to the descriptor
  const int fd_;
  // Made by start() on its executor, and used there only.
  std::optional<boost::asio::posix::stream_descriptor> descriptor_;
  PeerCredentials peer_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> started_{false};

  mutable std::mutex mutex_;
  std::optional<concurrency::Executor> executor_;  // set once, by start()
  PacketHandler onPacket_;
  ClosedHandler onClosed_;

  std::mutex writeMutex_;
  std::deque<Packet> writeQueue_;
  bool waitingForWrite_ = false;

  std::unique_ptr<std::uint8_t[]> readBuffer_;  // on the executor

  // What the other end may leave unread before frames skip it: about kUnreadFrames messages.
  static constexpr int kUnreadBytes = static_cast<int>(kUnreadFrames) * 1280;
};

class SocketListener final : public Listener, public std::enable_shared_from_this<SocketListener> {
 public:
  SocketListener(UniqueFd socket, std::filesystem::path path, concurrency::Executor executor,
                 Transport::AcceptHandler onAccept)
      : strand_(boost::asio::make_strand(concurrency::sharedThreadPool())),
        fd_(socket.get()),
        descriptor_(strand_, socket.release()),
        path_(std::move(path)),
        executor_(std::move(executor)),
        onAccept_(std::move(onAccept)) {
    struct stat onDisk {};
    if (::lstat(path_.c_str(), &onDisk) == 0) boundInode_ = onDisk.st_ino;
  }

  ~SocketListener() override {
    boost::system::error_code ignored;
    descriptor_.close(ignored);
  }

  void begin() {
    auto self = shared_from_this();
    boost::asio::post(strand_, [self] { self->waitForClient(); });
  }

  void close() override {
    if (closed_.exchange(true)) return;
    // Only our own socket file: another provider may have taken the name since.
    struct stat onDisk {};
    if (::lstat(path_.c_str(), &onDisk) == 0 && onDisk.st_ino == boundInode_) ::unlink(path_.c_str());
    ::shutdown(fd_, SHUT_RDWR);
    auto self = shared_from_this();
    boost::asio::post(strand_, [self] {
      boost::system::error_code ignored;
      self->pauseTimer_.cancel();
      self->descriptor_.cancel(ignored);
      self->descriptor_.close(ignored);
    });
  }

 private:
  void waitForClient() {
    auto self = shared_from_this();
    descriptor_.async_wait(boost::asio::posix::descriptor_base::wait_read,
                           [self](const boost::system::error_code& error) {
                             if (error || self->closed_) return;
                             self->acceptAll();
                           });
  }

  void acceptAll() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED) continue;
        if (error == EMFILE || error == ENFILE) {
          const Refusal refusal = refuseOne();
          if (refusal == Refusal::refused) continue;
          if (refusal == Refusal::noSpare) {
            pause();  // try again in a moment rather than at once
            return;
          }
        }
        // EAGAIN: nothing more for now; anything else also waits for the next turn.
        waitForClient();
        return;
      }
      if (refused_ > 0) {
        transportLog().notice("Accepting connections again, after refusing " + std::to_string(refused_) + ".");
        refused_ = 0;
      }
      auto connection = std::make_shared<SocketConnection>(UniqueFd(client));
      auto self = shared_from_this();
      boost::asio::post(executor_, [self, connection] {
        if (self->closed_) {
          connection->close();
          return;
        }
        self->onAccept_(connection);
      });
    }
  }

  // Out of descriptors, the waiting client is taken with the spare descriptor and closed at once,
  // so that it learns, and the socket stops reporting it, instead of being tried again and again.
  enum class Refusal { refused, nothingWaiting, noSpare };
  Refusal refuseOne() {
    if (!spare_) return Refusal::noSpare;
    spare_.reset();
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      if (refused_++ == 0) transportLog().error("Refusing connections: this process is out of descriptors.");
      ::close(client);
    }
    spare_ = openSpare();
    return client >= 0 ? Refusal::refused : Refusal::nothingWaiting;
  }

  void pause() {
    auto self = shared_from_this();
    pauseTimer_.expires_after(std::chrono::milliseconds(100));
    pauseTimer_.async_wait([self](const boost::system::error_code& error) {
      if (error || self->closed_) return;
      if (!self->spare_) self->spare_ = openSpare();
      self->acceptAll();
    });
  }

  static UniqueFd openSpare() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

  Strand strand_;
  const int fd_;
  boost::asio::posix::stream_descriptor descriptor_;
  boost::asio::steady_timer pauseTimer_{strand_};
  std::filesystem::path path_;
  concurrency::Executor executor_;
  Transport::AcceptHandler onAccept_;
  ino_t boundInode_ = 0;
  std::atomic<bool> closed_{false};
  UniqueFd spare_ = openSpare();  // on the strand
  std::uint64_t refused_ = 0;     // on the strand: since the last accepted connection
};

// The listener handed out: closing or dropping it ends the service.
class ListenerHandle final : public Listener {
 public:
  explicit ListenerHandle(std::shared_ptr<SocketListener> listener) : listener_(std::move(listener)) {}
  ~ListenerHandle() override { close(); }
  void close() override {
    if (listener_) std::exchange(listener_, nullptr)->close();
  }

 private:
  std::shared_ptr<SocketListener> listener_;
};

UniqueFd newSocket() {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) throw systemError("Creating a socket failed");
  return UniqueFd(fd);
}

// True when something accepts connections on the path.
bool answers(const std::filesystem::path& path) {
  UniqueFd probe = newSocket();
  const sockaddr_un address = addressOf(path);
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

UnixSocketTransport::UnixSocketTransport(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

std::filesystem::path UnixSocketTransport::folder() const {
  if (folder_) return *folder_;
  try {
    return foundation::Places::ensureRunFolder();
  } catch (const std::exception& error) {
    throw Error(kErrorDomain, ENOENT, std::string("The run folder is unusable: ") + error.what());
  }
}

std::filesystem::path UnixSocketTransport::socketPath(const std::string& serviceName) const {
  if (serviceName.empty() || serviceName.find('/') != std::string::npos || serviceName == "." || serviceName == "..") {
    throw Error(kErrorDomain, EINVAL, "Not a service name: \"" + serviceName + "\".");
  }
  return folder() / (serviceName + kSocketSuffix);
}

std::unique_ptr<Listener> UnixSocketTransport::listen(const std::string& serviceName, concurrency::Executor executor,
                                                      AcceptHandler onAccept) {
  const auto path = socketPath(serviceName);
  const sockaddr_un address = addressOf(path);
  UniqueFd socket = newSocket();
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EADDRINUSE) throw systemError("Publishing " + path.string() + " failed");
    if (answers(path)) throw Error(kErrorDomain, EADDRINUSE, "A provider already runs as \"" + serviceName + "\".");
    ::unlink(path.c_str());  // left behind by a provider that died
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      throw systemError("Publishing " + path.string() + " failed");
    }
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(socket.get(), 64) != 0) throw systemError("Listening on " + path.string() + " failed");
  const int flags = ::fcntl(socket.get(), F_GETFL);
  ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
  auto listener = std::make_shared<SocketListener>(std::move(socket), path, std::move(executor), std::move(onAccept));
  listener->begin();
  return std::make_unique<ListenerHandle>(std::move(listener));
}

ConnectionRef UnixSocketTransport::connect(const std::string& serviceName) {
  const auto path = socketPath(serviceName);
  const sockaddr_un address = addressOf(path);
  UniqueFd socket = newSocket();
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw systemError("No provider answers as \"" + serviceName + "\"");
  }
  return std::make_shared<SocketConnection>(std::move(socket));
}

ConnectionRef UnixSocketTransport::adopt(UniqueFd socket) {
  return std::make_shared<SocketConnection>(std::move(socket));
}

std::vector<std::string> UnixSocketTransport::services() const {
  std::vector<std::string> names;
  std::error_code error;
  const auto where = folder();
  for (const auto& entry : std::filesystem::directory_iterator(where, error)) {
    const auto name = entry.path().filename().string();
    const std::string suffix = kSocketSuffix;
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    if (!entry.is_socket(error)) continue;
    names.push_back(name.substr(0, name.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform::coremediaio
