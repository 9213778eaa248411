/*
 * Passes links from a second start to the process already running, over a Unix stream socket in
 * the run folder. The sender writes one link per line, closes its writing side and waits for the
 * reply; the listener reads to that end, posts each line to the main loop as a get-URL event and
 * then answers. The sender works with blocking POSIX calls, the listener with asynchronous ones on
 * the main loop's context, so the two share just the line format, the length limit and the reply
 * text.
 */
#include "app/Application/URLHandoff.h"

#include "app/Application/OpenedURLs.h"
#include "app/Logger/Logger.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/foundation/AppleEventManager.h"
#include "platform/foundation/Places.h"
#include "platform/foundation/Url.h"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace URLHandoff {

namespace {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;

// Counts the whole message, line breaks included: one link of 65,535 characters and its break just
// fit.
constexpr std::size_t kMaximumLength = 64 * 1024;
constexpr const char* kAccepted = "ok\n";

// The kernel supplies these credentials, the peer does not send them. A failed query counts as a
// foreign peer.
bool peerIsThisUser(int descriptor) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid();
}

// Blocking connect to the socket; -1 when nobody listens there.
int connectTo(const std::filesystem::path& path) {
  const std::string text = path.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero has to fit as well, so a path exactly as long as sun_path is refused.
  if (text.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return -1;
  // A socket file whose process has gone refuses the connection, which is how start() recognises a
  // stale one.
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

bool writeAll(int descriptor, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send() may take just a part, so the loop goes on from `done`. Without MSG_NOSIGNAL a peer
    // that has closed would end this process with SIGPIPE.
    const ssize_t n = ::send(descriptor, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The reply, read until the peer closes or 5 s have passed.
std::string readReply(int descriptor) {
  std::string reply;
  char buffer[16];
  while (reply.size() < sizeof buffer) {
    pollfd entry{descriptor, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 5000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(descriptor, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  // Whatever came before a timeout or an error is returned too; a partial reply such as "ok"
  // without its line break does not equal kAccepted.
  return reply;
}

// Splits the received text into its lines (the last one ends the text).
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // Text after the last line break is dropped: "a\nb" gives just "a", so a link cut off in
    // transit is not delivered.
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::filesystem::path socketPath() {
  const auto folder = platform::foundation::Places::runFolder();
  return folder ? *folder / "url-handoff" : std::filesystem::path();
}

std::vector<std::string> linksInArguments(int argc, char** argv) {
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    const auto url = platform::foundation::Url::parse(argv[i]);
    if (url && url->scheme() == OpenedURLs::kURLScheme) links.emplace_back(argv[i]);
  }
  return links;
}

bool handToRunningInstance(const std::vector<std::string>& links) {
  std::string message;
  for (const auto& link : links) {
    // A line break inside a link would reach the listener as two links.
    if (link.find('\n') != std::string::npos || link.find('\r') != std::string::npos) return false;
    message += link + "\n";
  }
  if (links.empty() || message.size() > kMaximumLength) return false;
  const auto path = socketPath();
  if (path.empty()) return false;
  const int descriptor = connectTo(path);
  if (descriptor < 0) return false;
  bool accepted = false;
  // The owner is checked before the first byte goes out, so another user's process gets no link.
  if (peerIsThisUser(descriptor) && writeAll(descriptor, message)) {
    ::shutdown(descriptor, SHUT_WR);
    // The half-close above gives the listener its end of file. Without it the listener would go on
    // reading and this wait would run into its timeout.
    accepted = readReply(descriptor) == kAccepted;
  }
  ::close(descriptor);
  return accepted;
}

void dispatchGetURL(std::string link) {
  platform::concurrency::MainLoop::main().post([link = std::move(link)] {
    auto event = platform::foundation::AppleEventDescriptor::appleEvent(platform::foundation::kInternetEventClass,
                                                                        platform::foundation::kAEGetURL);
    event.setParamString(link, platform::foundation::keyDirectObject);
    platform::foundation::AppleEventManager::shared().dispatch(event);
  });
}

// A pending accept holds a shared pointer to the state, so the state outlives the Listener until
// that handler has run.
struct Listener::State : std::enable_shared_from_this<Listener::State> {
  explicit State(asio::io_context& context) : acceptor(context) {}

  void accept() {
    acceptor.async_accept([self = shared_from_this()](const boost::system::error_code& error, Protocol::socket peer) {
      // The acceptor can be closed after a connection completed but before its handler runs; the
      // error is then empty and is_open() tells.
      if (error == asio::error::operation_aborted || !self->acceptor.is_open()) return;
      if (!error) self->serve(std::make_shared<Protocol::socket>(std::move(peer)));
      // Armed again after a failed accept too, so one bad connection does not end the listening.
      self->accept();
    });
  }

  // Reads the links until the peer's end (at most the maximum), then delivers them and answers.
  void serve(std::shared_ptr<Protocol::socket> peer) {
    if (!peerIsThisUser(peer->native_handle())) {
      Logger().logMessage("Ignoring a link hand-off from another user.", LogLevel::error, LoggerTargets::all,
                          "AppDelegate");
      // Dropping the last reference closes the connection without a reply, and the sender reports
      // failure.
      return;
    }
    // The extra byte tells a full message from one too long: 65,536 bytes pass, 65,537 do not.
    auto buffer = std::make_shared<asio::streambuf>(kMaximumLength + 1);
    asio::async_read(*peer, *buffer, [peer, buffer](const boost::system::error_code& error, std::size_t) {
      if (buffer->size() > kMaximumLength) {
        Logger().logMessage("Ignoring a link hand-off that is too long.", LogLevel::error, LoggerTargets::all,
                            "AppDelegate");
        return;
      }
      // The read goes on until the buffer is full or an error comes, so a complete message
      // normally ends with eof.
      if (error && error != asio::error::eof) {
        Logger().logMessage("Failed to read a link hand-off: " + error.message(), LogLevel::error, LoggerTargets::all,
                            "AppDelegate");
        return;
      }
      const std::string text(asio::buffers_begin(buffer->data()), asio::buffers_end(buffer->data()));
      for (auto& link : linesOf(text)) dispatchGetURL(std::move(link));
      // The reply says that the links are queued, not that they were handled. The empty handler
      // keeps the peer open until the write is done.
      asio::async_write(*peer, asio::buffer(kAccepted, std::strlen(kAccepted)),
                        [peer](const boost::system::error_code&, std::size_t) {});
    });
  }

  Protocol::acceptor acceptor;
};

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() {
  boost::system::error_code ignored;
  // Cancels the pending accept. The socket's file stays behind; the next start() replaces it.
  state_->acceptor.close(ignored);
}

std::unique_ptr<Listener> Listener::start() {
  std::filesystem::path path;
  try {
    platform::foundation::Places::ensureRunFolder();
    path = socketPath();
  } catch (const std::exception& error) {
    Logger().logMessage(std::string("Failed to make the link hand-off socket: ") + error.what(), LogLevel::error,
                        LoggerTargets::all, "AppDelegate");
    return nullptr;
  }
  if (path.empty()) return nullptr;
  // Looks at the entry itself, not at a link's target. Something other than a socket is left
  // alone, and bind() then fails and is logged.
  if (std::filesystem::is_socket(std::filesystem::symlink_status(path))) {
    const int running = connectTo(path);
    if (running >= 0) {
      ::close(running);
      Logger().logMessage("Another instance takes the links handed over.", LogLevel::info, LoggerTargets::all,
                          "AppDelegate");
      return nullptr;
    }
    std::error_code ignored;
    // bind() fails on a path that exists, so the stale socket has to go first.
    std::filesystem::remove(path, ignored);
  }
  auto state = std::make_shared<State>(platform::concurrency::MainLoop::main().context());
  boost::system::error_code error;
  state->acceptor.open(Protocol(), error);
  // Each step runs just when those before it succeeded, so `error` keeps the first failure.
  if (!error) state->acceptor.bind(Protocol::endpoint(path.string()), error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    Logger().logMessage("Failed to listen for link hand-offs at " + path.string() + ": " + error.message(),
                        LogLevel::error, LoggerTargets::all, "AppDelegate");
    return nullptr;
  }
  state->accept();
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

}  // namespace URLHandoff
