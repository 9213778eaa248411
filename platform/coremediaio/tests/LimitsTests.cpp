// Exhaustion and careless peers: descriptors running out, clients that never say hello or never
// read, more clients than the provider serves.

#include "CameraFixture.h"

#include "platform/coremediaio/Protocol.h"
#include "platform/coremediaio/detail/ProviderCore.h"
#include "platform/oslog/Logger.h"
#include "tests/support/TestSupport.h"

#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>

namespace platform::coremediaio {
namespace {

using namespace testing;
namespace json = boost::json;

bool logged(const oslog::Capture& capture, const std::string& part) {
  const auto messages = capture.messages();
  return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.find(part) != m.npos; });
}

// Uses up this process's descriptors (below a lowered soft limit) until released; restores the
// limit when it goes.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 4096);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    takeWhatIsFree();
  }
  void takeWhatIsFree() {
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.emplace_back(fd);
    }
  }
  ~DescriptorsUsedUp() {
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  void release(std::size_t count) {
    for (std::size_t i = 0; i < count && !held_.empty(); ++i) held_.pop_back();
  }

 private:
  rlimit saved_{};
  std::vector<UniqueFd> held_;
};

std::pair<UniqueFd, UniqueFd> socketPair() {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

UniqueFd memoryFile() {
  UniqueFd fd(::memfd_create("limits-test", MFD_CLOEXEC));
  EXPECT_EQ(::ftruncate(fd.get(), 4096), 0);
  return fd;
}

Packet packetWithDescriptor(const UniqueFd& memory) {
  Packet packet = protocol::encode(protocol::Kind::error, json::object{{"message", "x"}});
  packet.fds.push_back(memory.duplicate());
  return packet;
}

// A receiver out of descriptors cannot take the ones a packet carries: that packet is lost, with
// a log line, and the peer stays.
TEST(SocketLimits, APacketWhoseDescriptorsDoNotFitIsLostButNotThePeer) {
  oslog::Capture capture;
  concurrency::MainLoop loop;
  auto [here, there] = socketPair();
  auto receiver = UnixSocketTransport::adopt(std::move(here));
  auto sender = UnixSocketTransport::adopt(std::move(there));
  std::vector<Packet> received;
  bool closed = false;
  receiver->start(
      loop.executor(), [&](Packet packet) { received.push_back(std::move(packet)); }, [&] { closed = true; });
  const UniqueFd memory = memoryFile();
  Packet lost = packetWithDescriptor(memory);
  Packet kept = packetWithDescriptor(memory);
  {
    DescriptorsUsedUp usedUp;
    ASSERT_TRUE(sender->send(std::move(lost)));
    usedUp.takeWhatIsFree();  // the sent packet's own descriptor, closed once sent
    ASSERT_TRUE(pumpUntil(loop, [&] { return logged(capture, "lost its descriptors"); }));
  }
  ASSERT_TRUE(sender->send(std::move(kept)));
  ASSERT_TRUE(pumpUntil(loop, [&] { return !received.empty(); }));
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].fds.size(), 1u);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(receiver->isOpen());
}

// Out of descriptors, a listener turns clients away at once (and so stops being woken for them)
// and accepts again once descriptors are back.
TEST(SocketLimits, AListenerOutOfDescriptorsRefusesClientsAndRecovers) {
  oslog::Capture capture;
  concurrency::MainLoop loop;
  const auto folder = velto::testing::homeDir() / "run";
  std::filesystem::create_directories(folder);
  UnixSocketTransport transport(folder);
  std::vector<ConnectionRef> accepted;
  auto listener = transport.listen("limits", loop.executor(), [&](ConnectionRef c) { accepted.push_back(c); });

  const auto path = transport.socketPath("limits");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  UniqueFd early(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  {
    DescriptorsUsedUp usedUp;
    ASSERT_EQ(::connect(early.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // The client learns at once: the other end closed.
    pollfd ready{early.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 20000), 1);
    char byte = 0;
    EXPECT_EQ(::recv(early.get(), &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_TRUE(
        waitUntil([&] { return logged(capture, "Refusing connections: this process is out of descriptors."); }));
  }
  auto later = transport.connect("limits");
  ASSERT_TRUE(pumpUntil(loop, [&] { return accepted.size() == 1; }));
  EXPECT_TRUE(logged(capture, "Accepting connections again, after refusing 1."));
}

class ProviderLimitsTest : public ::testing::Test {
 protected:
  // A raw client of the provider, started on the test's loop.
  struct Raw {
    ConnectionRef connection;
    int packets = 0;
    int frames = 0;
    bool closed = false;
  };
  std::unique_ptr<Raw> raw() {
    auto client = std::make_unique<Raw>();
    client->connection = transport->connect(kServiceName);
    client->connection->start(
        loop.executor(),
        [client = client.get()](Packet packet) {
          ++client->packets;
          if (protocol::decode(std::move(packet)).kind == protocol::Kind::frame) ++client->frames;
        },
        [client = client.get()] { client->closed = true; });
    return client;
  }
  void drainProvider() {
    std::promise<void> drained;
    boost::asio::post(extension.provider->clientQueue(), [&drained] { drained.set_value(); });
    drained.get_future().wait();
  }

  concurrency::ManualClock clock;
  concurrency::MainLoop loop;
  std::shared_ptr<InProcessTransport> transport = std::make_shared<InProcessTransport>();
  FakeExtension extension{transport, &clock};
};

TEST_F(ProviderLimitsTest, AClientThatSaysNoHelloIsClosedAfterFiveSeconds) {
  oslog::Capture capture;
  auto silent = raw();
  auto greeting = raw();
  greeting->connection->send(protocol::encode(protocol::Kind::hello, {{"id", 1}, {"name", "greeting"}}));
  drainProvider();
  clock.advance(std::chrono::milliseconds(4999));
  drainProvider();
  loop.runUntilIdle();
  EXPECT_FALSE(silent->closed);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pumpUntil(loop, [&] { return silent->closed; }));
  EXPECT_TRUE(logged(capture, "that said no hello"));
  clock.advance(std::chrono::seconds(10));
  drainProvider();
  loop.runUntilIdle();
  EXPECT_FALSE(greeting->closed);
}

TEST_F(ProviderLimitsTest, ClientsBeyondTheMostThereMayBeAreClosedAtOnce) {
  oslog::Capture capture;
  std::vector<ConnectionRef> served;
  for (std::size_t i = 0; i < detail::ProviderCore::kMaxClients; ++i)
    served.push_back(transport->connect(kServiceName));
  drainProvider();
  auto oneTooMany = raw();
  ASSERT_TRUE(pumpUntil(loop, [&] { return oneTooMany->closed; }));
  EXPECT_TRUE(logged(capture, "256 clients are connected, the most there may be."));
  // A place that comes free serves the next client.
  served.front()->close();
  served.erase(served.begin());
  drainProvider();
  auto next = raw();
  next->connection->send(protocol::encode(protocol::Kind::hello, {{"id", 1}, {"name", "next"}}));
  ASSERT_TRUE(pumpUntil(loop, [&] { return next->packets == 1; }));
  EXPECT_FALSE(next->closed);
}

// A reader that does not read holds only a few frames; it misses the rest, is not cut off, and
// gets frames again once it reads. A reader that reads misses none.
TEST_F(ProviderLimitsTest, AReaderThatDoesNotReadMissesFramesWithoutHoldingUpOthers) {
  auto stalled = raw();
  stalled->connection->send(protocol::encode(protocol::Kind::hello, {{"id", 1}, {"name", "stalled"}}));
  stalled->connection->send(protocol::encode(protocol::Kind::startStream, {{"id", 2}, {"stream", kSourceID.string()}}));
  ObjectSystem::Options options;
  options.transport = transport;
  ObjectSystem reading(options);
  ObjectID device = kObjectUnknown, source = kObjectUnknown;
  for (ObjectID id : reading.objectIDs(kSystemObject, Selector::ownedObjects).value_or(std::vector<ObjectID>{})) {
    device = id;
    for (ObjectID stream : reading.objectIDs(id, Selector::streams).value_or(std::vector<ObjectID>{})) {
      if (reading.stringProperty(stream, Selector::name) == "test.source") source = stream;
    }
  }
  SimpleQueueRef queue;
  std::atomic<int> arrived{0};
  ASSERT_EQ(reading.streamCopyBufferQueue(
                source, [&](ObjectID, std::uint64_t) { ++arrived; }, queue),
            Status::ok);
  ASSERT_EQ(reading.deviceStartStream(device, source), Status::ok);
  ASSERT_EQ(extension.source.stream->streamingClients().size(), 2u);

  auto buffer = PixelBuffer::make(kWidth, kHeight, PixelFormat::yuv420v);
  VideoFormatDescriptionRef description;
  VideoFormatDescription::create(PixelFormat::yuv420v, kWidth, kHeight, description);
  auto sample = std::make_shared<SampleBuffer>(buffer, description, SampleTimingInfo{});
  for (int i = 1; i <= 20; ++i) {
    extension.source.stream->send(sample, DiscontinuityFlags::none, static_cast<std::uint64_t>(i));
    ASSERT_TRUE(waitUntil([&] { return arrived == i; })) << "frame " << i;
  }
  // The stalled reader has its two replies and some frames waiting, no more than a few.
  loop.runUntilIdle();
  EXPECT_FALSE(stalled->closed);
  EXPECT_GT(stalled->frames, 0);
  EXPECT_LE(stalled->packets, static_cast<int>(Connection::kUnreadFrames));
  // Having read, it gets the next frame.
  const int before = stalled->frames;
  extension.source.stream->send(sample, DiscontinuityFlags::none, 21);
  ASSERT_TRUE(pumpUntil(loop, [&] { return stalled->frames == before + 1; }));
}

// The kernel counts the descriptors a user has in flight against that user's descriptor limit.
// Run as an ordinary user with a small limit, twenty peers that never read used to make every
// send of a frame fail, the reading peer's too, and each failure closed its connection. The peers
// that never read now hold a few frames each, and the reading peer gets every frame, its
// connection open.
TEST(SocketLimits, PeersThatNeverReadDoNotCutOffAReaderOfTheSameUser) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No test machinery here: plain calls, then the result as the exit status and one line.
    ::close(report[0]);
    const auto fail = [&](const std::string& why) {
      const std::string line = why + "\n";
      (void)!::write(report[1], line.data(), line.size());
      ::_exit(1);
    };
    rlimit limit{256, 256};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail("setrlimit failed");
    if (::geteuid() == 0) {
      // An ordinary user: root's descriptors in flight are not counted.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) fail("cannot become nobody");
    }
    const UniqueFd memory = memoryFile();
    std::vector<ConnectionRef> senders;
    std::vector<UniqueFd> silentEnds;
    for (int i = 0; i < 20; ++i) {
      auto [here, there] = socketPair();
      senders.push_back(UnixSocketTransport::adopt(std::move(here)));
      silentEnds.push_back(std::move(there));
    }
    auto [readerHere, readerThere] = socketPair();
    auto toReader = UnixSocketTransport::adopt(std::move(readerHere));
    for (int frame = 1; frame <= 200; ++frame) {
      for (auto& sender : senders) sender->send(packetWithDescriptor(memory), true);
      if (!toReader->send(packetWithDescriptor(memory), true))
        fail("frame " + std::to_string(frame) + " did not reach the reader");
      char bytes[1024];
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPacketFds)] = {};
      iovec vector{bytes, sizeof(bytes)};
      msghdr message{};
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof(control);
      if (::recvmsg(readerThere.get(), &message, MSG_CMSG_CLOEXEC) <= 0) fail("the reader's connection closed");
      if (cmsghdr* header = CMSG_FIRSTHDR(&message)) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof(fd));
        ::close(fd);
      }
    }
    for (auto& sender : senders) {
      if (!sender->isOpen()) fail("a peer that does not read was cut off");
    }
    if (!toReader->isOpen()) fail("the reader was cut off");
    ::_exit(0);
  }
  ::close(report[1]);
  std::string why;
  char chunk[256];
  for (ssize_t got; (got = ::read(report[0], chunk, sizeof(chunk))) > 0;)
    why.append(chunk, static_cast<std::size_t>(got));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << why;
  EXPECT_EQ(WEXITSTATUS(status), 0) << why;
}

}  // namespace
}  // namespace platform::coremediaio
