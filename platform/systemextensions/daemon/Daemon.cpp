/*
 * Serves system extension requests over a Unix socket and keeps one child process running for each
 * enabled extension copy. A connection passes through accept, adopt and read; handle then turns
 * each JSON line into a submit, a replacement answer, an observer switch or a control command.
 * Activations end in enable, which replaces the older copy and starts the new one, while requests
 * that need an answer or an approval wait in pending_. The lists of extensions, waiting requests,
 * processes and clients are shared without locks, so a single thread has to run the io_context.
 * The daemon must be started before use, and stopping it ends with the onStopped callback once the
 * last client is gone.
 */
#include "platform/systemextensions/daemon/Daemon.h"

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Timer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Uuid.h"
#include "platform/systemextensions/Protocol.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace platform::systemextensions::daemon {

namespace fs = std::filesystem;
namespace json = boost::json;
using Socket = boost::asio::local::stream_protocol::socket;
using Acceptor = boost::asio::local::stream_protocol::acceptor;
using namespace std::chrono_literals;

namespace {

constexpr auto kSocketCheckInterval = 2s;
// stopProcess blocks its caller for up to this long for each process before it turns to SIGKILL.
constexpr auto kStopPatience = 5s;
// A process that ran at least this long before it ended has its failure count reset, so the pauses
// begin at one second again.
constexpr auto kLongRun = 60s;
constexpr auto kLongestPause = 30s;

// Stamps are in UTC, and std::endl flushes each line, so the log is complete up to the last call
// even if the daemon is killed.
void log(const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  std::cerr << stamp << " velto-sysextd[" << ::getpid() << "]: " << line << std::endl;
}

// What the next requests meet, as velto-sysextctl set it.
struct Policy {
  enum class Kind { complete, approval, restart, fail };
  Kind kind = Kind::complete;
  // Used and reported only with Kind::fail, like the description; for the other kinds it keeps its
  // default.
  int code = 1;
  std::optional<std::string> description;
};

const char* toString(Policy::Kind kind) {
  switch (kind) {
    case Policy::Kind::complete:
      return "complete";
    case Policy::Kind::approval:
      return "approval";
    case Policy::Kind::restart:
      return "restart";
    case Policy::Kind::fail:
      return "fail";
  }
  return "complete";
}

// Writes the fields that policyFromJson reads, so a policy reported to a client can be sent back
// unchanged.
json::object toJson(const Policy& policy) {
  json::object object{{"kind", toString(policy.kind)}};
  if (policy.kind == Policy::Kind::fail) {
    object["code"] = policy.code;
    if (policy.description) object["description"] = *policy.description;
  }
  return object;
}

// Builds a fresh policy and throws MessageError on bad input. The caller assigns the result only
// after it returns, so a malformed message leaves the current policy in force.
Policy policyFromJson(const json::object& object) {
  Policy policy;
  const std::string kind = protocol::readString(object, "kind");
  if (kind == "complete") {
    policy.kind = Policy::Kind::complete;
  } else if (kind == "approval") {
    policy.kind = Policy::Kind::approval;
  } else if (kind == "restart") {
    policy.kind = Policy::Kind::restart;
  } else if (kind == "fail") {
    policy.kind = Policy::Kind::fail;
    const auto code = protocol::readInteger(object, "code");
    // Checked before the narrowing cast: 3000000000, for example, is above INT32_MAX and is
    // refused instead of turning into a negative code.
    if (code < INT32_MIN || code > INT32_MAX) throw protocol::MessageError("\"code\" is out of range");
    policy.code = static_cast<int>(code);
    policy.description = protocol::readOptionalString(object, "description");
  } else {
    throw protocol::MessageError("unknown policy \"" + kind + "\"");
  }
  return policy;
}

// True when `place` lies inside `folder` (not the folder itself), both resolved.
bool isInside(const fs::path& place, const fs::path& folder) {
  std::error_code error;
  // canonical resolves symbolic links and fails for a path that does not exist, so a missing place
  // or folder counts as not inside.
  const fs::path resolvedPlace = fs::canonical(place, error);
  if (error) return false;
  const fs::path resolvedFolder = fs::canonical(folder, error);
  if (error) return false;
  auto p = resolvedPlace.begin();
  // Compares whole path components, not characters. With the folder /opt/Apps, /opt/Apps/X.app
  // matches up to "Apps" and has "X.app" left over, which gives true; /opt/AppsOld/X.app differs
  // at the second name and gives false.
  for (auto f = resolvedFolder.begin(); f != resolvedFolder.end(); ++f, ++p) {
    if (p == resolvedPlace.end() || *p != *f) return false;
  }
  // Nothing left over means that both paths are the same, which does not count as inside.
  return p != resolvedPlace.end();
}

// The bundle of an executable: the folder above "Contents/MacOS/".
std::optional<fs::path> bundleOf(const fs::path& executable) {
  // /opt/Apps/X.app/Contents/MacOS/X gives /opt/Apps/X.app. Only the two folder names are checked,
  // not the ending of the bundle folder.
  const fs::path macOS = executable.parent_path();
  const fs::path contents = macOS.parent_path();
  if (macOS.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  return contents.parent_path();
}

// State of one connection. clients_ and the outstanding socket handlers own it together, so it can
// outlive its removal from clients_; `closed` tells late handlers to leave it alone.
struct Client {
  explicit Client(Socket s) : socket(std::move(s)) {}
  Socket socket;
  std::uint64_t number = 0;
  pid_t pid = 0;
  uid_t uid = 0;
  fs::path executable;
  // Empty when the executable is not laid out as a bundle; such a client can still ask for
  // properties or deactivate, but has nothing embedded to activate.
  std::optional<fs::path> bundle;
  // May hold the start of later messages after the first newline, so read erases only the line it
  // has taken.
  std::string buffer;
  // The front element is the one being written. Appending to a deque leaves references to its
  // elements valid, which the running async_write relies on.
  std::deque<std::string> writes;
  // True from the first async_write until the queue is empty; it keeps two writes from overlapping
  // on the socket.
  bool writing = false;
  // Closed once the queued writes are out (after an error message).
  bool closing = false;
  // After a refusal: what the peer still sends is read and dropped (up to a bound) after this
  // end was shut down for sending, so that the peer gets the error before the connection ends.
  bool drainBeforeClose = false;
  std::size_t drained = 0;
  std::array<char, 4096> scratch{};
  bool closed = false;
  bool observing = false;
  // Ids of submitted requests without a final answer. An id can be used again once finish or fail
  // has gone out.
  std::set<std::uint64_t> inFlight;

  std::string name() const {
    return "client " + std::to_string(number) + " (process " + std::to_string(pid) + ", " + executable.string() + ")";
  }
};

using ClientRef = std::shared_ptr<Client>;

using Kind = OSSystemExtensionRequest::Kind;

// A request that waits: for the client's replacement answer, or for the user's approval.
struct Pending {
  enum class Stage { awaitingReplacement, awaitingApproval };
  // Weak, so that a waiting request does not keep its connection alive. An approval may come long
  // after the client has left.
  std::weak_ptr<Client> client;
  std::uint64_t id = 0;
  Kind kind = Kind::activation;
  std::string identifier;
  Stage stage = Stage::awaitingApproval;
  // Activations: the copy to install and where it comes from.
  InstalledExtension candidate;
  // The folder within the client's bundle. It is read again when the copy is made, so after a
  // replacement question it must still be there.
  fs::path embedded;
};

// Bookkeeping for one copy, keyed by copy name in processes_. The entry also exists while no
// process runs, during the pause before a restart.
struct Process {
  pid_t pid = -1;
  // Tells an unexpected end, which leads to a restart, from one that stopProcess brought about.
  bool wanted = false;
  // Ends and failed starts in a row; sets the length of the next pause and is shown as "restarts"
  // in the status.
  int failures = 0;
  concurrency::MonoTime startedAt;
  concurrency::Timer restartTimer;
};

}  // namespace

// Asynchronous handlers capture shared_from_this(), so the object must be owned by a shared_ptr
// and lives on until the last outstanding handler is gone.
class Daemon::Impl : public std::enable_shared_from_this<Daemon::Impl> {
 public:
  // The signal sets register their signals here, before a child can be forked, so the end of an
  // early child is already noticed.
  Impl(boost::asio::io_context& context, DaemonOptions options)
      : context_(context),
        options_(std::move(options)),
        database_(options_.stateFolder),
        acceptor_(context),
        children_(context, SIGCHLD),
        terminations_(context, SIGTERM, SIGINT) {}

  // Throws if a folder cannot be created or the socket cannot be opened, bound or listened on;
  // child processes are started last, after all of that has worked.
  void start() {
    fs::create_directories(options_.stateFolder);
    fs::create_directories(database_.copiesFolder());
    fs::create_directories(options_.logFolder);
    std::vector<std::string> problems;
    extensions_ = database_.load(problems);
    for (const auto& problem : problems) log(database_.file().string() + ": " + problem);

    socketPath_ = protocol::socketPath(options_.runFolder);
    std::error_code ignored;
    // A stale socket of an ended daemon; the lock held by our caller says no other one runs.
    fs::remove(socketPath_, ignored);
    // The socket file gets its mode from the umask at bind: 0777 without 0077 leaves 0700, so
    // other users cannot connect. The umask belongs to the whole process and is put back right
    // after.
    const mode_t previous = ::umask(0077);
    acceptor_.open(boost::asio::local::stream_protocol());
    acceptor_.bind(boost::asio::local::stream_protocol::endpoint(socketPath_.string()));
    ::umask(previous);
    acceptor_.listen();
    struct stat status {};
    // The inode identifies our own socket file. checkSocket and stop compare it, since another
    // file may later stand at the same path.
    if (::stat(socketPath_.c_str(), &status) == 0) socketInode_ = status.st_ino;
    log("listening on " + socketPath_.string());

    auto self = shared_from_this();
    waitForChildren();
    terminations_.async_wait([self](const boost::system::error_code& error, int number) {
      if (error) return;
      log("signal " + std::to_string(number) + ": stopping");
      self->stop();
    });
    socketCheck_ = concurrency::Timer::repeating(context_.get_executor(), concurrency::systemClock(),
                                                 kSocketCheckInterval, [self] { self->checkSocket(); });
    accept();
    // Only copies marked as enabled are started; those waiting for approval or for a restart stay
    // as they are.
    for (const auto& extension : extensions_) {
      if (extension.enabled) startProcess(extension);
    }
  }

  // Reached from a signal, a control command, the socket check or the owner, and does its work
  // only once. New clients are shut out first, then waiting requests get their answer, processes
  // end, and connections close after their queued writes.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    log("stopping");
    socketCheck_.cancel();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    struct stat status {};
    // Deletes the path only while it is still our socket, so a file that has taken its place is
    // left untouched.
    if (::stat(socketPath_.c_str(), &status) == 0 && status.st_ino == socketInode_) {
      std::error_code removeError;
      fs::remove(socketPath_, removeError);
    }
    // The list is emptied before the answers go out. Each waiting request gets a final answer, so
    // clients are not left waiting on a dying connection.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& request : pending) fail(request.client, request.id, 1);
    // The names are copied first because stopProcess erases from processes_, which would break an
    // iteration over it.
    std::vector<std::string> copies;
    for (const auto& [copy, process] : processes_) copies.push_back(copy);
    for (const auto& copy : copies) stopProcess(copy);
    // Cancelling completes the waits with an error, which their handlers take as the sign not to
    // wait again.
    children_.cancel(ignored);
    terminations_.cancel(ignored);
    // Walks a copy of the set, as closeClient erases from clients_.
    for (const auto& client : std::set<ClientRef>(clients_)) {
      // A client that only drains would hold the stop up.
      if (client->closing && !client->writing) {
        closeClient(client);
      } else {
        closeAfterWrites(client);
      }
    }
    // Covers a stop without clients; otherwise the closing of the last client leads to the same
    // check.
    finishStopIfIdle();
  }

  void setOnStopped(std::function<void()> onStopped) { onStopped_ = std::move(onStopped); }

 private:
  // Connections.

  void accept() {
    // A failed accept is passed over and the next one awaited. Closing the acceptor in stop also
    // completes this handler, and the stopped_ check then ends the chain.
    acceptor_.async_accept([self = shared_from_this()](const boost::system::error_code& error, Socket socket) {
      if (self->stopped_) return;
      if (!error) self->adopt(std::move(socket));
      self->accept();
    });
  }

  // Establishes who the peer is from the kernel's credentials and not from anything the client
  // sends. The process id, and with it the executable and bundle, is taken once here and holds for
  // the whole connection.
  void adopt(Socket socket) {
    auto client = std::make_shared<Client>(std::move(socket));
    client->number = ++clientCount_;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(client->socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
      log("refused a connection whose peer cannot be told: " + std::string(std::strerror(errno)));
      // The client is not yet in clients_, so returning drops the last reference and closes the
      // socket.
      return;
    }
    client->pid = credentials.pid;
    client->uid = credentials.uid;
    std::error_code error;
    client->executable = fs::read_symlink("/proc/" + std::to_string(credentials.pid) + "/exe", error);
    // Inserted before the refusals below, because a refused client still has an error to write and
    // stop has to wait for it.
    clients_.insert(client);
    // Comes before the check of the link error: the link of another user's process usually cannot
    // be read, and the user mismatch is the more useful message.
    if (credentials.uid != ::getuid()) {
      log("refused " + client->name() + " of user " + std::to_string(credentials.uid));
      refuse(client, "Refused: velto-sysextd serves user " + std::to_string(::getuid()) + " only");
      return;
    }
    if (error) {
      refuse(client, "Refused: the executable of process " + std::to_string(credentials.pid) + " cannot be read");
      return;
    }
    client->bundle = bundleOf(client->executable);
    read(client);
  }

  void read(const ClientRef& client) {
    // The buffer may grow to one full message plus its newline. If it fills up without a newline,
    // async_read_until reports not_found, which is the sign of an oversized message.
    boost::asio::async_read_until(
        client->socket, boost::asio::dynamic_buffer(client->buffer, protocol::kMaxMessageSize + 1), '\n',
        [self = shared_from_this(), client](const boost::system::error_code& error, std::size_t length) {
          // Closing can begin while a read is outstanding, for example in stop; whatever arrives
          // after that is ignored.
          if (client->closed || client->closing) return;
          if (error == boost::asio::error::not_found) {
            self->refuse(
                client,
                protocol::MessageError("longer than " + std::to_string(protocol::kMaxMessageSize) + " bytes").what());
            return;
          }
          if (error) {
            self->closeClient(client);
            return;
          }
          // length counts the newline. With {"a":1} and a newline followed by {"b in the buffer,
          // length is 8: the line takes 7 characters, 8 are erased and {"b stays for the next
          // read.
          const std::string line = client->buffer.substr(0, length - 1);
          client->buffer.erase(0, length);
          try {
            // MessageError is how every check in handle, and in what it calls, reports a malformed
            // message; it costs the client its connection. Failures of well-formed requests are
            // answered with "failed" instead.
            self->handle(client, protocol::decode(line));
          } catch (const protocol::MessageError& malformed) {
            self->refuse(client, malformed.what());
            return;
          }
          // The next read starts only after the message was handled, so the messages of one client
          // are processed in the order they were sent.
          if (!client->closed && !client->closing) self->read(client);
        });
  }

  // Tells the client why and drops it.
  void refuse(const ClientRef& client, const std::string& message) {
    log(client->name() + ": " + message);
    // Must come before closeAfterWrites, since send drops messages once `closing` is set.
    send(client, {{"type", "error"}, {"message", message}});
    client->drainBeforeClose = true;
    closeAfterWrites(client);
  }

  // Queues the message and starts writing if no write is running. Messages to a closed or closing
  // client are dropped silently, so callers need not check.
  void send(const ClientRef& client, const json::object& message) {
    if (client->closed || client->closing) return;
    client->writes.push_back(protocol::encode(message));
    if (!client->writing) writeNext(client);
  }

  // Works through the queue one message at a time, with each completed write calling it again.
  // When the queue is empty it also carries out a close that was waiting for it.
  void writeNext(const ClientRef& client) {
    if (client->closed) return;
    if (client->writes.empty()) {
      client->writing = false;
      if (client->closing) finishClosing(client);
      return;
    }
    client->writing = true;
    // The buffer only refers to the string, which therefore stays at the front of the queue until
    // the handler pops it.
    boost::asio::async_write(client->socket, boost::asio::buffer(client->writes.front()),
                             [self = shared_from_this(), client](const boost::system::error_code& error, std::size_t) {
                               if (error) {
                                 self->closeClient(client);
                                 return;
                               }
                               client->writes.pop_front();
                               self->writeNext(client);
                             });
  }

  // Stops further reads and sends at once but lets the queue drain; with no write running, the
  // close goes ahead immediately.
  void closeAfterWrites(const ClientRef& client) {
    if (client->closed) return;
    client->closing = true;
    if (!client->writing) finishClosing(client);
  }

  // Only refused clients are drained, and not during a stop, where waiting for the peer would
  // delay the end.
  void finishClosing(const ClientRef& client) {
    if (!client->drainBeforeClose || stopped_) {
      closeClient(client);
      return;
    }
    boost::system::error_code ignored;
    client->socket.shutdown(Socket::shutdown_send, ignored);
    drain(client);
  }

  void drain(const ClientRef& client) {
    constexpr std::size_t kMostDrained = 1024 * 1024;
    client->socket.async_read_some(
        boost::asio::buffer(client->scratch),
        [self = shared_from_this(), client](const boost::system::error_code& error, std::size_t length) {
          client->drained += length;
          // Ends on the peer's end of file, an error, a stop or the bound. The bound is checked
          // after each read of up to 4096 bytes, so at most 1048576 + 4096 bytes are taken in.
          if (error || client->drained > kMostDrained || self->stopped_) {
            self->closeClient(client);
            return;
          }
          self->drain(client);
        });
  }

  // The one place where a client leaves clients_. Repeated calls do nothing, which matters because
  // a failing read and a failing write may both lead here.
  void closeClient(const ClientRef& client) {
    if (client->closed) return;
    client->closed = true;
    boost::system::error_code ignored;
    // Completes outstanding operations with an error; their handlers then find `closed` set.
    client->socket.close(ignored);
    clients_.erase(client);
    // A replacement answer can no longer come: those requests end with their client.
    pending_.remove_if([&](const Pending& request) {
      // Requests awaiting approval stay, since approve can still carry them out; answer then finds
      // no client and sends nothing.
      return request.stage == Pending::Stage::awaitingReplacement && request.client.lock() == client;
    });
    finishStopIfIdle();
  }

  // Called wherever the last obstacle to the end may have gone. finished_ makes sure the callback
  // is posted only once.
  void finishStopIfIdle() {
    if (!stopped_ || !clients_.empty() || finished_) return;
    finished_ = true;
    log("stopped");
    // Posted rather than called, so that the owner's code runs from the event loop and not in the
    // middle of stop or closeClient.
    if (onStopped_) boost::asio::post(context_, onStopped_);
  }

  // Without its file the daemon can no longer be reached by new clients, so a missing or replaced
  // socket ends it.
  void checkSocket() {
    struct stat status {};
    if (::stat(socketPath_.c_str(), &status) != 0 || status.st_ino != socketInode_) {
      log("the socket " + socketPath_.string() + " is gone");
      stop();
    }
  }

  // Messages.

  void handle(const ClientRef& client, const json::object& message) {
    const std::string type = protocol::readString(message, "type");
    if (type == "submit") {
      const std::uint64_t id = protocol::readId(message);
      const std::string request = protocol::readString(message, "request");
      const std::string identifier = protocol::readString(message, "identifier");
      const auto applicationsFolder = protocol::readOptionalString(message, "applicationsFolder");
      Kind kind;
      if (request == "activation") {
        kind = Kind::activation;
      } else if (request == "deactivation") {
        kind = Kind::deactivation;
      } else if (request == "properties") {
        kind = Kind::properties;
      } else {
        throw protocol::MessageError("unknown request \"" + request + "\"");
      }
      // Ids are told apart per client, so two clients may use the same one. The id is entered only
      // after the message has been read in full and found valid.
      if (!client->inFlight.insert(id).second) {
        throw protocol::MessageError("id " + std::to_string(id) + " is already in use");
      }
      submit(client, id, kind, identifier, applicationsFolder);
    } else if (type == "replacement") {
      const std::uint64_t id = protocol::readId(message);
      const std::string action = protocol::readString(message, "action");
      if (action != "replace" && action != "cancel") throw protocol::MessageError("unknown action \"" + action + "\"");
      // The client has to match as well as the id, because another client may have a request
      // waiting under the same number.
      auto found = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& request) {
        return request.stage == Pending::Stage::awaitingReplacement && request.id == id &&
               request.client.lock() == client;
      });
      if (found == pending_.end()) {
        throw protocol::MessageError("no request " + std::to_string(id) + " waits for a replacement answer");
      }
      // Taken out of the list before going on, since proceedActivation may put the request back to
      // wait for approval.
      Pending request = std::move(*found);
      pending_.erase(found);
      if (action == "cancel") {
        fail(request.client, request.id, static_cast<int>(OSSystemExtensionErrorCode::requestCanceled));
      } else {
        proceedActivation(std::move(request));
      }
    } else if (type == "observe") {
      client->observing = true;
    } else if (type == "unobserve") {
      client->observing = false;
    } else if (type == "control") {
      const std::uint64_t id = protocol::readId(message);
      control(client, id, message);
    } else {
      throw protocol::MessageError("unknown type \"" + type + "\"");
    }
  }

  // Common way out for replies that carry an id. A client that is gone is passed over, and `final`
  // frees the id; steps such as "replacing" or "needsUserApproval" leave it in use.
  void answer(const std::weak_ptr<Client>& weak, std::uint64_t id, json::object message, bool final) {
    auto client = weak.lock();
    if (!client) return;
    if (final) client->inFlight.erase(id);
    message["id"] = id;
    send(client, message);
  }

  // The result is 0 for a request that is carried out and 1 for one that takes effect at the next
  // restart.
  void finish(const std::weak_ptr<Client>& client, std::uint64_t id, long result) {
    answer(client, id, {{"type", "finished"}, {"result", result}}, true);
  }

  // Without a description the user info is empty, as the system leaves it.
  void fail(const std::weak_ptr<Client>& client, std::uint64_t id, int code,
            const std::optional<std::string>& description = std::nullopt) {
    json::object userInfo;
    if (description) userInfo[std::string(NSLocalizedDescriptionKey)] = *description;
    answer(client, id, {{"type", "failed"}, {"code", code}, {"userInfo", std::move(userInfo)}}, true);
  }

  void submit(const ClientRef& client, std::uint64_t id, Kind kind, const std::string& identifier,
              const std::optional<std::string>& applicationsFolder) {
    const std::weak_ptr<Client> weak = client;
    // Queries are answered at once, whatever the policy, with every copy of the identifier,
    // enabled or not. An unknown identifier gives an empty list, not a failure.
    if (kind == Kind::properties) {
      json::array list;
      for (const auto& extension : extensions_) {
        if (extension.identifier == identifier) list.push_back(protocol::toJson(properties(extension)));
      }
      answer(weak, id, {{"type", "foundProperties"}, {"properties", std::move(list)}}, true);
      return;
    }
    log(client->name() + ": " + systemextensions::toString(kind) + " of " + identifier);
    // Applies before the identifier is looked at, so even a request that would fail for another
    // reason gets the code set by the policy.
    if (policy_.kind == Policy::Kind::fail) {
      fail(weak, id, policy_.code, policy_.description);
      return;
    }
    if (identifier.empty()) {
      fail(weak, id, static_cast<int>(OSSystemExtensionErrorCode::extensionMissingIdentifier));
      return;
    }
    // The identifier becomes part of a folder name here and of a log file name in spawn, so it has
    // to be a plain name before it goes further.
    if (!ExtensionDatabase::isPlainName(identifier)) {
      fail(weak, id, static_cast<int>(OSSystemExtensionErrorCode::extensionNotFound));
      return;
    }
    // At most one request waits per identifier, across all clients. The newcomer is turned down
    // and the one already waiting keeps its place.
    if (std::any_of(pending_.begin(), pending_.end(),
                    [&](const Pending& request) { return request.identifier == identifier; })) {
      fail(weak, id, static_cast<int>(OSSystemExtensionErrorCode::requestSuperseded));
      return;
    }
    if (kind == Kind::activation) {
      activate(client, id, identifier, applicationsFolder);
    } else {
      deactivate(client, id, identifier);
    }
  }

  // Checks the client's location and the embedded extension, then either finishes, asks about a
  // replacement or installs. Nothing is copied or changed before proceedActivation.
  void activate(const ClientRef& client, std::uint64_t id, const std::string& identifier,
                const std::optional<std::string>& applicationsFolder) {
    const std::weak_ptr<Client> weak = client;
    // A client outside a bundle is placed by the folder of its executable. It can pass the
    // location check but then fails for want of an embedded extension.
    const fs::path place = client->bundle.value_or(client->executable.parent_path());
    if (!applicationsFolder || !isInside(place, *applicationsFolder)) {
      log(client->name() + ": " + place.string() + " is not inside the applications folder " +
          applicationsFolder.value_or("(none)"));
      fail(weak, id, static_cast<int>(OSSystemExtensionErrorCode::unsupportedParentBundleLocation));
      return;
    }
    // For the identifier sample.filter in X.app this is
    // X.app/Contents/Library/SystemExtensions/sample.filter.systemextension.
    const fs::path embedded = client->bundle ? *client->bundle / "Contents" / "Library" / "SystemExtensions" /
                                                   (identifier + ".systemextension")
                                             : fs::path();
    std::error_code error;
    if (embedded.empty() || !fs::is_directory(embedded, error)) {
      log(client->name() + ": no embedded " + identifier);
      fail(weak, id, static_cast<int>(OSSystemExtensionErrorCode::extensionNotFound));
      return;
    }
    const foundation::Bundle bundle(embedded);
    const auto executable = bundle.stringForInfoDictionaryKey("CFBundleExecutable");
    const auto version = bundle.stringForInfoDictionaryKey("CFBundleVersion");
    const auto shortVersion = bundle.stringForInfoDictionaryKey("CFBundleShortVersionString");
    // The folder was found by name alone; the identifier in its own information must agree, or one
    // extension could be installed under the name of another.
    if (bundle.bundleIdentifier() != identifier) {
      log(client->name() + ": " + embedded.string() + " is not " + identifier);
      fail(weak, id, static_cast<int>(OSSystemExtensionErrorCode::extensionNotFound));
      return;
    }
    // The executable's name is joined to the folder here and again in spawn, so it must be a plain
    // name. Both versions are needed for the comparison below.
    if (!executable || !ExtensionDatabase::isPlainName(*executable) || !version || !shortVersion ||
        ::access((embedded / *executable).c_str(), X_OK) != 0) {
      log(client->name() + ": " + embedded.string() + " lacks an executable or a version");
      fail(weak, id, static_cast<int>(OSSystemExtensionErrorCode::validationFailed));
      return;
    }
    InstalledExtension candidate;
    candidate.identifier = identifier;
    candidate.version = *version;
    candidate.shortVersion = *shortVersion;
    candidate.executable = *executable;

    Pending request{weak, id, Kind::activation, identifier, Pending::Stage::awaitingApproval, candidate, embedded};
    if (auto* current = enabledCopy(identifier)) {
      // Only the two version strings are compared. An extension whose files changed has to change
      // one of them to be installed over its enabled copy; otherwise this just makes sure that the
      // process is wanted.
      if (current->version == candidate.version && current->shortVersion == candidate.shortVersion) {
        startProcess(*current);
        finish(weak, id, 0);
        return;
      }
      OSSystemExtensionProperties replacement;
      replacement.url = embedded;
      replacement.bundleIdentifier = identifier;
      replacement.bundleVersion = candidate.version;
      replacement.bundleShortVersion = candidate.shortVersion;
      const auto existing = properties(*current);
      // The request waits for the client's "replacement" message. Until then the current copy
      // stays enabled and its process keeps running.
      request.stage = Pending::Stage::awaitingReplacement;
      pending_.push_back(std::move(request));
      answer(weak, id,
             {{"type", "replacing"},
              {"existing", protocol::toJson(existing)},
              {"replacement", protocol::toJson(replacement)}},
             false);
      return;
    }
    proceedActivation(std::move(request));
  }

  void proceedActivation(Pending request) {
    // Copies that never became enabled give way to the new one.
    std::vector<std::string> superseded;
    // The enabled copy is left alone here, as enable removes it only when the new one takes over.
    // Names are collected first because removeCopy erases from extensions_.
    for (const auto& extension : extensions_) {
      if (extension.identifier == request.identifier && !extension.enabled && !extension.uninstalling) {
        superseded.push_back(extension.copy);
      }
    }
    for (const auto& copy : superseded) removeCopy(copy);

    // The random part gives each installation its own folder, so the new copy can be made while
    // the old one still runs.
    const std::string name = "copy-" + foundation::Uuid::random().string();
    // Copied under a temporary name and renamed when complete. The rename stays within one folder,
    // so a half-made copy never bears the final name.
    const fs::path staging = database_.copiesFolder() / (name + ".partial");
    try {
      foundation::FileManager::copyItem(request.embedded, staging);
      fs::rename(staging, database_.copiesFolder() / name);
    } catch (const std::exception& error) {
      std::error_code ignored;
      fs::remove_all(staging, ignored);
      log("cannot copy " + request.embedded.string() + ": " + error.what());
      fail(request.client, request.id, static_cast<int>(OSSystemExtensionErrorCode::unknown),
           std::string("The extension could not be copied: ") + error.what());
      // Superseded copies may already have been removed, so the list is saved on this path too.
      save();
      return;
    }
    InstalledExtension candidate = request.candidate;
    candidate.copy = name;
    log("installed " + candidate.identifier + " " + candidate.shortVersion + " (" + candidate.version + ") as " + name);
    switch (policy_.kind) {
      case Policy::Kind::approval:
        // The flag is saved with the copy and outlasts the daemon, while the request itself is
        // held only in memory; approve deals with both cases.
        candidate.awaitingApproval = true;
        extensions_.push_back(candidate);
        save();
        // Carries the copy's name into the waiting request, by which approve finds the entry
        // again.
        request.candidate = candidate;
        request.stage = Pending::Stage::awaitingApproval;
        answer(request.client, request.id, {{"type", "needsUserApproval"}}, false);
        pending_.push_back(std::move(request));
        return;
      case Policy::Kind::restart:
        // The copy is only marked; restart enables it, and a copy that is enabled now runs on
        // until then.
        candidate.activatesAfterRestart = true;
        extensions_.push_back(candidate);
        save();
        finish(request.client, request.id, 1);
        return;
      default:
        // Added first, because enable looks the copy up by name in extensions_.
        extensions_.push_back(candidate);
        enable(candidate.copy);
        save();
        finish(request.client, request.id, 0);
        return;
    }
  }

  void deactivate(const ClientRef& client, std::uint64_t id, const std::string& identifier) {
    const std::weak_ptr<Client> weak = client;
    if (std::none_of(extensions_.begin(), extensions_.end(),
                     [&](const auto& extension) { return extension.identifier == identifier; })) {
      fail(weak, id, static_cast<int>(OSSystemExtensionErrorCode::extensionNotFound));
      return;
    }
    switch (policy_.kind) {
      case Policy::Kind::approval:
        // Nothing is touched until approval. The candidate and embedded folder stay empty, as a
        // deactivation works on the identifier alone.
        pending_.push_back(Pending{weak, id, Kind::deactivation, identifier, Pending::Stage::awaitingApproval, {}, {}});
        answer(weak, id, {{"type", "needsUserApproval"}}, false);
        return;
      case Policy::Kind::restart:
        markUninstalling(identifier);
        save();
        finish(weak, id, 1);
        return;
      default:
        // No workspace event is sent on this path, unlike the removal after an approval or by the
        // "remove" command.
        removeAll(identifier, false);
        save();
        finish(weak, id, 0);
        return;
    }
  }

  // Control commands of velto-sysextctl.

  void control(const ClientRef& client, std::uint64_t id, const json::object& message) {
    const std::string command = protocol::readString(message, "command");
    const auto identifier = protocol::readOptionalString(message, "identifier");
    // A command without an identifier applies to every extension.
    const auto matches = [&](const std::string& candidate) { return !identifier || *identifier == candidate; };
    const std::weak_ptr<Client> weak = client;
    auto reply = [&](json::object body) {
      body["type"] = "controlReply";
      body["ok"] = true;
      // Sent as not final because control ids are never entered in inFlight.
      answer(weak, id, std::move(body), false);
    };
    if (command == "status") {
      reply({{"status", status()}});
    } else if (command == "approve") {
      const int count = approve(matches);
      reply({{"message", "approved " + std::to_string(count)}});
    } else if (command == "disable") {
      int count = 0;
      for (auto& extension : extensions_) {
        if (!matches(extension.identifier) || !extension.enabled) continue;
        // The copy stays installed with its flag cleared; a later "approve" enables it again.
        workspace("willBecomeDisabled", extension);
        stopProcess(extension.copy);
        extension.enabled = false;
        ++count;
      }
      save();
      reply({{"message", "disabled " + std::to_string(count)}});
    } else if (command == "remove") {
      // Collects identifiers and not copies, so each extension is removed once and the reported
      // number counts extensions. It also avoids walking extensions_ while removeAll shrinks it.
      std::set<std::string> identifiers;
      for (const auto& extension : extensions_) {
        if (matches(extension.identifier)) identifiers.insert(extension.identifier);
      }
      for (const auto& each : identifiers) removeAll(each, true);
      save();
      reply({{"message", "removed " + std::to_string(identifiers.size())}});
    } else if (command == "policy") {
      policy_ = policyFromJson(protocol::readObject(message, "policy"));
      log("policy " + std::string(toString(policy_.kind)));
      reply({{"policy", toJson(policy_)}});
    } else if (command == "restart") {
      reply({{"message", "restarting"}});
      // Posted, so that the reply is queued and this handler has returned before processes are
      // stopped, which can block for seconds.
      boost::asio::post(context_, [self = shared_from_this()] { self->restart(); });
    } else if (command == "stop") {
      reply({{"message", "stopping"}});
      boost::asio::post(context_, [self = shared_from_this()] { self->stop(); });
    } else {
      throw protocol::MessageError("unknown command \"" + command + "\"");
    }
  }

  template <class Matches>
  int approve(const Matches& matches) {
    // Counts each waiting request it handles, including one that fails, plus each copy enabled in
    // the second pass.
    int count = 0;
    std::list<Pending> waiting;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->stage == Pending::Stage::awaitingApproval && matches(it->identifier)) {
        // Moved to a list of its own first, since removeAll below erases from pending_ while the
        // requests are being worked through.
        waiting.push_back(std::move(*it));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    std::set<std::string> handled;
    for (auto& request : waiting) {
      ++count;
      if (request.kind == Kind::activation) {
        // Keeps the second pass from enabling and counting the same copy again.
        handled.insert(request.candidate.copy);
        auto* extension = copyNamed(request.candidate.copy);
        if (!extension) {
          fail(request.client, request.id, static_cast<int>(OSSystemExtensionErrorCode::unknown));
          continue;
        }
        extension->awaitingApproval = false;
        // The policy in force at the time of approval decides, not the one under which the request
        // was made.
        if (policy_.kind == Policy::Kind::restart) {
          extension->activatesAfterRestart = true;
          save();
          finish(request.client, request.id, 1);
          continue;
        }
        const InstalledExtension enabled = enable(extension->copy);
        save();
        workspace("willBecomeEnabled", enabled);
        finish(request.client, request.id, 0);
      } else if (policy_.kind == Policy::Kind::restart) {
        markUninstalling(request.identifier);
        save();
        finish(request.client, request.id, 1);
      } else {
        removeAll(request.identifier, true);
        save();
        finish(request.client, request.id, 0);
      }
    }
    // Copies waiting for approval without a request (the daemon started again since) and
    // switched-off copies.
    std::vector<std::string> toEnable;
    for (const auto& extension : extensions_) {
      // Copies marked for removal or for the next restart are left for restart to deal with.
      if (!matches(extension.identifier) || handled.count(extension.copy) || extension.enabled ||
          extension.uninstalling || extension.activatesAfterRestart)
        continue;
      toEnable.push_back(extension.copy);
    }
    for (const auto& copy : toEnable) {
      const InstalledExtension enabled = enable(copy);
      workspace("willBecomeEnabled", enabled);
      ++count;
    }
    save();
    return count;
  }

  // Acts out a system restart while the daemon and its connections stay up. Processes stop first,
  // then marked copies are removed, then waiting ones are enabled, and last the remaining enabled
  // copies start. As stopProcess forgets its entries, failure counts begin at zero.
  void restart() {
    log("restart");
    std::vector<std::string> copies;
    for (const auto& [copy, process] : processes_) copies.push_back(copy);
    for (const auto& copy : copies) stopProcess(copy);
    std::set<std::string> removed;
    for (const auto& extension : extensions_) {
      if (extension.uninstalling) removed.insert(extension.identifier);
    }
    for (const auto& identifier : removed) {
      // Walks a copy of the list because removeCopy erases from extensions_.
      for (const auto& extension : std::vector<InstalledExtension>(extensions_)) {
        if (extension.identifier == identifier && extension.uninstalling) {
          workspace("willBecomeInactive", extension);
          removeCopy(extension.copy);
        }
      }
    }
    std::vector<std::string> activated;
    for (const auto& extension : extensions_) {
      if (extension.activatesAfterRestart) activated.push_back(extension.copy);
    }
    // enable also starts the new copy and removes the enabled one it replaces, so the loop below
    // finds it already running and leaves it alone.
    for (const auto& copy : activated) workspace("willBecomeEnabled", enable(copy));
    save();
    for (const auto& extension : extensions_) {
      if (extension.enabled) startProcess(extension);
    }
  }

  json::object status() const {
    json::array list;
    for (const auto& extension : extensions_) {
      json::object entry = protocol::toJson(properties(extension));
      entry["activatesAfterRestart"] = extension.activatesAfterRestart;
      const auto process = processes_.find(extension.copy);
      // 0 means that no process runs at the moment, for instance in the pause before a restart.
      entry["pid"] = process != processes_.end() && process->second.pid > 0 ? process->second.pid : 0;
      entry["restarts"] = process != processes_.end() ? process->second.failures : 0;
      list.push_back(std::move(entry));
    }
    json::array waiting;
    for (const auto& request : pending_) {
      waiting.push_back(
          {{"id", request.id},
           {"request", systemextensions::toString(request.kind)},
           {"identifier", request.identifier},
           {"stage", request.stage == Pending::Stage::awaitingApproval ? "awaitingApproval" : "awaitingReplacement"}});
    }
    return {{"daemon", ::getpid()},
            {"policy", toJson(policy_)},
            {"extensions", std::move(list)},
            {"pending", std::move(waiting)}};
  }

  // State.

  OSSystemExtensionProperties properties(const InstalledExtension& extension) const {
    OSSystemExtensionProperties properties;
    // Points to the installed copy; for the replacement in a "replacing" message, activate gives
    // the embedded folder instead.
    properties.url = database_.copyFolder(extension);
    properties.bundleIdentifier = extension.identifier;
    properties.bundleVersion = extension.version;
    properties.bundleShortVersion = extension.shortVersion;
    properties.isEnabled = extension.enabled;
    properties.isAwaitingUserApproval = extension.awaitingApproval;
    properties.isUninstalling = extension.uninstalling;
    return properties;
  }

  // enable removes other enabled copies of the same identifier, so the first match is the one that
  // counts. The pointer holds only until extensions_ gains or loses an entry.
  InstalledExtension* enabledCopy(const std::string& identifier) {
    for (auto& extension : extensions_) {
      if (extension.identifier == identifier && extension.enabled && !extension.uninstalling) return &extension;
    }
    return nullptr;
  }

  InstalledExtension* copyNamed(const std::string& copy) {
    for (auto& extension : extensions_) {
      if (extension.copy == copy) return &extension;
    }
    return nullptr;
  }

  // Enables the copy and starts it; another enabled copy of its extension is stopped and removed
  // first. Returns the enabled entry.
  InstalledExtension enable(const std::string& copy) {
    const auto* target = copyNamed(copy);
    // For an unknown name nothing is started and an empty entry comes back.
    if (!target) return {};
    const std::string identifier = target->identifier;
    std::vector<std::string> replaced;
    for (const auto& extension : extensions_) {
      if (extension.identifier == identifier && extension.enabled && extension.copy != copy) {
        replaced.push_back(extension.copy);
      }
    }
    for (const auto& old : replaced) {
      log("replacing " + old + " by " + copy);
      removeCopy(old);
    }
    // Looked up again, since erasing from the vector moves its entries and the earlier pointer may
    // no longer fit.
    auto* extension = copyNamed(copy);
    extension->enabled = true;
    extension->awaitingApproval = false;
    extension->activatesAfterRestart = false;
    startProcess(*extension);
    return *extension;
  }

  // Removed at the next restart; a copy that runs goes on running until then.
  void markUninstalling(const std::string& identifier) {
    for (auto& extension : extensions_) {
      if (extension.identifier != identifier) continue;
      extension.uninstalling = true;
      // With the flag cleared, enabledCopy passes the copy over, and if its process ends the
      // restart timer does not start it again.
      extension.enabled = false;
      extension.awaitingApproval = false;
      extension.activatesAfterRestart = false;
    }
  }

  // Removes every copy of the extension, telling observers when `announce` is set. Requests that
  // wait for approval of it fail.
  void removeAll(const std::string& identifier, bool announce) {
    for (const auto& extension : std::vector<InstalledExtension>(extensions_)) {
      if (extension.identifier != identifier) continue;
      if (announce) workspace("willBecomeInactive", extension);
      removeCopy(extension.copy);
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
      // Only activations fail here; a deactivation that waits has its aim met by the removal and
      // stays until it is approved.
      if (it->identifier == identifier && it->kind == Kind::activation) {
        fail(it->client, it->id, static_cast<int>(OSSystemExtensionErrorCode::unknown));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Stops the process before its files go, so that nothing runs from a folder being deleted. It
  // does not save: callers do so once they are done with their changes.
  void removeCopy(const std::string& copy) {
    stopProcess(copy);
    std::erase_if(extensions_, [&](const auto& extension) { return extension.copy == copy; });
    std::error_code error;
    fs::remove_all(database_.copiesFolder() / copy, error);
    // The entry is already gone by now; a failure only leaves files behind.
    if (error) log("cannot remove " + copy + ": " + error.message());
    log("removed " + copy);
  }

  // A failed write is logged and the daemon goes on with the list in memory; the next save passes
  // the complete list again.
  void save() {
    try {
      database_.save(extensions_);
    } catch (const std::exception& error) {
      log("cannot write " + database_.file().string() + ": " + error.what());
    }
  }

  void workspace(const char* event, const InstalledExtension& extension) {
    const json::object message{{"type", "workspace"},
                               {"event", event},
                               {"info", protocol::toJson(OSSystemExtensionInfo{extension.identifier, extension.version,
                                                                               extension.shortVersion})}};
    // Goes to every observing client, not just the one whose request caused the event, and carries
    // no id.
    for (const auto& client : clients_) {
      if (client->observing) send(client, message);
    }
  }

  // Processes.

  void startProcess(const InstalledExtension& extension) {
    auto& process = processes_[extension.copy];
    process.wanted = true;
    // A pending restart keeps its pause: asking again for a crashed extension does not start it
    // sooner.
    if (process.pid > 0 || process.restartTimer.isActive()) return;
    spawn(extension);
  }

  void spawn(const InstalledExtension& extension) {
    auto& process = processes_[extension.copy];
    const fs::path folder = database_.copyFolder(extension);
    // Paths and arguments are built before the fork, so the child needs no memory allocation on
    // its way to execv.
    const std::string executable = (folder / extension.executable).string();
    const std::string logFile = (options_.logFolder / (extension.identifier + ".log")).string();
    // If the log cannot be opened, the extension starts anyway and keeps the daemon's own output
    // streams.
    const int output = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<char*> argv = {const_cast<char*>(executable.c_str()), nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The extension ends with the daemon.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The daemon may have ended between the fork and the prctl call, in which case the death
      // signal would not come. A changed parent reveals this. On Linux that signal follows the
      // thread that forked, so the event loop's thread must last as long as the daemon.
      if (::getppid() != parent) ::_exit(1);
      ::signal(SIGPIPE, SIG_DFL);
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, STDIN_FILENO);
      // dup2 leaves the new descriptors open across exec. The call after this block marks those
      // from 3 upwards to be closed, so the extension does not inherit the daemon's sockets.
      if (output >= 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
      }
      ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
      // The exit status shows up in the log through reap: 126 for a folder that cannot be entered,
      // 127 for a failed execv.
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execv(executable.c_str(), argv.data());
      ::_exit(127);
    }
    if (output >= 0) ::close(output);
    if (pid < 0) {
      log("cannot start " + executable + ": " + std::strerror(errno));
      // A failed fork is treated like a process that ended, so it is tried again after a pause.
      scheduleRestart(extension.copy);
      return;
    }
    process.pid = pid;
    process.startedAt = concurrency::systemClock().now();
    log("started " + extension.identifier + " " + extension.shortVersion + " (" + extension.version + ") as process " +
        std::to_string(pid));
  }

  // Stops the copy's process (bounded: SIGTERM, then SIGKILL) and forgets it.
  void stopProcess(const std::string& copy) {
    const auto found = processes_.find(copy);
    if (found == processes_.end()) return;
    Process& process = found->second;
    process.wanted = false;
    // Without this a copy stopped during its pause could be started again by the timer.
    process.restartTimer.cancel();
    if (process.pid > 0) {
      const pid_t pid = process.pid;
      ::kill(pid, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + kStopPatience;
      int status = 0;
      pid_t done = 0;
      // Polls every 10 ms and blocks the event loop meanwhile. A result of 0 means still running;
      // the process id ends the wait with the child collected, and a negative result means there
      // is nothing to wait for.
      while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
      if (done == 0) {
        ::kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so the wait has no time limit; it is only repeated when a
        // signal interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
      log("stopped process " + std::to_string(pid));
    }
    // The failure count goes with the entry, so a later start begins with the shortest pause.
    processes_.erase(found);
  }

  void waitForChildren() {
    children_.async_wait([self = shared_from_this()](const boost::system::error_code& error, int) {
      if (error) return;
      self->reap();
      // async_wait fires once for each call, so it has to be set up again after each signal.
      if (!self->stopped_) self->waitForChildren();
    });
  }

  void reap() {
    int status = 0;
    pid_t pid;
    // Several children that end close together may raise only one SIGCHLD, so it collects until
    // none is left. Children that stopProcess has already waited for do not appear here.
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
      for (auto& [copy, process] : processes_) {
        if (process.pid != pid) continue;
        process.pid = -1;
        const std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                                  : "ended by signal " + std::to_string(WTERMSIG(status));
        log("process " + std::to_string(pid) + " of " + copy + " " + how);
        // The exit status plays no part: a wanted process that ends with status 0 is started again
        // as well.
        if (process.wanted) scheduleRestart(copy);
        break;
      }
    }
  }

  void scheduleRestart(const std::string& copy) {
    auto& process = processes_[copy];
    if (concurrency::systemClock().now() - process.startedAt >= kLongRun) process.failures = 0;
    ++process.failures;
    // The pauses are 1, 2, 4, 8 and 16 seconds; from the sixth failure on the shift is held at 5,
    // giving 32, which is cut to 30. Holding the shift also keeps it from overflowing as the count
    // grows.
    const auto pause =
        std::min<std::chrono::seconds>(std::chrono::seconds(1LL << std::min(process.failures - 1, 5)), kLongestPause);
    log("starting " + copy + " again in " + std::to_string(pause.count()) + " s");
    process.restartTimer = concurrency::Timer::oneShot(
        context_.get_executor(), concurrency::systemClock(), pause, [self = shared_from_this(), copy] {
          // Looked up by name when the timer fires, because the entry or the copy may have been
          // removed during the pause.
          auto found = self->processes_.find(copy);
          if (found == self->processes_.end() || !found->second.wanted) return;
          if (const auto* extension = self->copyNamed(copy); extension && extension->enabled) self->spawn(*extension);
        });
  }

  boost::asio::io_context& context_;
  // Must be declared before database_, whose constructor argument is read from it.
  DaemonOptions options_;
  ExtensionDatabase database_;
  // The working list on which decisions are made; save passes it to database_ after changes.
  std::vector<InstalledExtension> extensions_;
  // Held only in memory, so each start of the daemon begins with Kind::complete.
  Policy policy_;
  Acceptor acceptor_;
  boost::asio::signal_set children_;
  boost::asio::signal_set terminations_;
  concurrency::Timer socketCheck_;
  fs::path socketPath_;
  ino_t socketInode_ = 0;
  std::set<ClientRef> clients_;
  std::uint64_t clientCount_ = 0;
  std::list<Pending> pending_;
  // Keyed by copy name and not by identifier, so an old and a new copy of one extension are
  // tracked apart.
  std::map<std::string, Process> processes_;
  // Set as soon as stop begins, whereas finished_ is set when the last client has gone.
  bool stopped_ = false;
  bool finished_ = false;
  std::function<void()> onStopped_;
};

// make_shared is needed because start and the handlers call shared_from_this().
Daemon::Daemon(boost::asio::io_context& context, DaemonOptions options)
    : impl_(std::make_shared<Impl>(context, std::move(options))) {}

// Does not stop the daemon: outstanding handlers keep Impl alive, so stop has to be called for an
// orderly end.
Daemon::~Daemon() = default;

void Daemon::start() { impl_->start(); }

// May return while clients still have queued messages to receive; the onStopped callback marks the
// actual end.
void Daemon::stop() { impl_->stop(); }

// Has to be set before the stop completes, as the callback is posted once and not made up for
// later.
void Daemon::setOnStopped(std::function<void()> onStopped) { impl_->setOnStopped(std::move(onStopped)); }

}  // namespace platform::systemextensions::daemon
