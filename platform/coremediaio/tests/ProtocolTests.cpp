/*
 * Speaks the camera wire protocol by hand to a FakeExtension over an in-process transport, to pin
 * down what the provider does with input a regular client would not send. Malformed packets must
 * earn an error and cost the connection, while well-formed requests that fail are answered and the
 * connection stays open. RawClient collects incoming packets through callbacks on the main loop,
 * so a test sends, then calls next() to pump the loop until an answer arrives. Apart from the
 * cases that test the handshake itself, hello() has to come first. The remaining tests check the
 * encoding alone, without a connection.
 */
#include "CameraFixture.h"

#include "platform/coremediaio/Protocol.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::coremediaio {
namespace {

using namespace testing;
namespace json = boost::json;

// A connection driven by hand: what arrives is kept, in order.
struct RawClient {
  // The callbacks capture this, so a RawClient must stay where it was built. Inside the body the
  // connection parameter has already been moved from, hence this->connection.
  RawClient(ConnectionRef connection, concurrency::MainLoop& loop) : connection(std::move(connection)), loop(loop) {
    this->connection->start(
        loop.executor(), [this](Packet packet) { received.push_back(std::move(packet)); }, [this] { closed = true; });
  }
  void send(const protocol::Kind kind, json::object body, std::vector<UniqueFd> fds = {}) {
    connection->send(protocol::encode(kind, body, std::move(fds)));
  }
  // Packets that came before a close are still handed out, which lets a test read the error that
  // precedes it. When the connection closes with nothing left, the result is an empty message.
  protocol::Message next() {
    const std::size_t seen = taken;
    EXPECT_TRUE(pumpUntil(loop, [&] { return received.size() > seen || closed; }));
    if (received.size() <= seen) return {};
    return protocol::decode(std::move(received[taken++]));
  }
  // Uses up request id 1, so the tests number their own requests from 2.
  void hello() {
    send(protocol::Kind::hello, {{"id", 1}, {"name", "raw"}});
    auto reply = next();
    EXPECT_EQ(reply.kind, protocol::Kind::reply);
    EXPECT_EQ(reply.body.at("status").as_int64(), 0);
  }

  ConnectionRef connection;
  concurrency::MainLoop& loop;
  std::vector<Packet> received;
  // Index of the next packet to hand out, never above received.size(). Slots below it stay in the
  // vector but have been moved from.
  std::size_t taken = 0;
  bool closed = false;
};

Packet rawPacket(std::vector<std::uint8_t> bytes) {
  Packet packet;
  packet.bytes = std::move(bytes);
  return packet;
}

// Builds the 8-byte header by hand, so that a test can send versions and kinds protocol::encode
// would not write. Version and kind are 16 bits, low byte first: kind 77 becomes 4d 00.
std::vector<std::uint8_t> withHeader(std::uint16_t version, std::uint16_t kind, const std::string& body) {
  std::vector<std::uint8_t> bytes = {'V',
                                     'C',
                                     'A',
                                     'M',
                                     static_cast<std::uint8_t>(version & 0xff),
                                     static_cast<std::uint8_t>(version >> 8),
                                     static_cast<std::uint8_t>(kind & 0xff),
                                     static_cast<std::uint8_t>(kind >> 8)};
  for (char c : body) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

UniqueFd memoryFile(std::size_t size) {
  // Sealing needs MFD_ALLOW_SEALING, and the size has to be set before the seals go on, as they
  // freeze it. A sealed file cannot shrink under a process that has it mapped.
  UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
  ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
  return fd;
}

// Describes a 64 x 48 frame whose planes need 4608 bytes: 64 * 48 = 3072 for plane 0, then 24 rows
// of 64 = 1536 from offset 3072. The size argument changes only the declared total, and codec only
// the outer field; the layout's own format stays 420v. This lets a test make one part contradict
// another.
json::object frameBody(std::size_t size, FourCharCode codec = PixelFormat::yuv420v) {
  return json::object{
      {"stream", kSinkID.string()},
      {"sequence", 1},
      {"hostTime", 2},
      {"discontinuity", 0},
      {"duration", json::array{0, 0, 0}},
      {"presentationTime", json::array{1, 30, 1}},
      {"decodeTime", json::array{0, 0, 0}},
      {"codec", codec},
      {"width", 64},
      {"height", 48},
      {"layout", json::object{{"width", 64},
                              {"height", 48},
                              {"format", PixelFormat::yuv420v},
                              {"size", size},
                              {"planes", json::array{json::array{64, 48, 64, 0}, json::array{32, 24, 64, 3072}}}}}};
}

class ProtocolTest : public ::testing::Test {
 protected:
  // Declaration order counts: the extension is built from the transport, and is destroyed before
  // the transport and the loop.
  concurrency::MainLoop loop;
  std::shared_ptr<InProcessTransport> transport = std::make_shared<InProcessTransport>();
  FakeExtension extension{transport};
};

TEST(ProtocolWire, TheMagicIsItsConstantMostSignificantByteFirst) {
  const auto packet = protocol::encode(protocol::Kind::describe, {{"id", 1}});
  ASSERT_GE(packet.bytes.size(), 4u);
  EXPECT_EQ(std::string(packet.bytes.begin(), packet.bytes.begin() + 4), "VCAM");
  // Each byte is widened to 32 unsigned bits before shifting, as a plain byte would be promoted to
  // signed int.
  const std::uint32_t magic = (std::uint32_t{packet.bytes[0]} << 24) | (std::uint32_t{packet.bytes[1]} << 16) |
                              (std::uint32_t{packet.bytes[2]} << 8) | packet.bytes[3];
  EXPECT_EQ(magic, protocol::kMagic);
}

TEST_F(ProtocolTest, BadPacketsGetAClearErrorAndLoseTheConnection) {
  struct Case {
    const char* name;
    bool helloFirst;
    // Called when its case runs, so descriptors are opened only then.
    std::function<Packet()> packet;
    // The expected start of the message; whatever follows is not compared.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"short", false,
       [] {
         return rawPacket({'V', 'C', 'A'});
       },
       "packet of 3 bytes is too short"},
      {"magic", false, [] { return rawPacket(withHeader(1, 1, "{}")); }, ""},  // replaced below
      {"version", false, [] { return rawPacket(withHeader(2, 1, "{}")); }, "protocol version 2, expected 1"},
      {"kind", false, [] { return rawPacket(withHeader(1, 77, "{}")); }, "unknown message kind 77"},
      {"not JSON", false, [] { return rawPacket(withHeader(1, 1, "{\"id\":")); }, "hello body is not JSON"},
      {"not an object", false, [] { return rawPacket(withHeader(1, 1, "[1]")); }, "hello body is not an object"},
      {"no id", false,
       [] {
         return protocol::encode(protocol::Kind::hello, {{"name", "x"}});
       },
       "id: missing"},
      {"before hello", false,
       [] {
         // A perfectly valid request; only its place before hello is wrong.
         return protocol::encode(protocol::Kind::describe, {{"id", 1}});
       },
       "hello expected first, not describe"},
      {"descriptor on a request", true,
       [] {
         std::vector<UniqueFd> fds;
         fds.push_back(memoryFile(16));
         return protocol::encode(protocol::Kind::describe, {{"id", 2}}, std::move(fds));
       },
       "describe carries 1 descriptors, expected 0"},
      {"provider's message", true, [] { return protocol::encode(protocol::Kind::devicesChanged, {}); },
       "unexpected devicesChanged from a client"},
      {"bad target", true,
       [] {
         return protocol::encode(
             protocol::Kind::getProperties,
             {{"id", 2}, {"target", "planet"}, {"object", kSourceID.string()}, {"names", json::array{}}});
       },
       "target: \"planet\" is not provider, device or stream"},
      {"bad uuid", true,
       [] {
         return protocol::encode(protocol::Kind::startStream, {{"id", 2}, {"stream", "not-a-uuid"}});
       },
       "stream: \"not-a-uuid\" is not a UUID"},
      {"frame larger than its memory", true,
       [] {
         // The layout agrees with itself at 4608 bytes, but the descriptor holds 4000. The
         // provider has to measure the memory, since touching mapped pages past a file's end
         // raises SIGBUS.
         std::vector<UniqueFd> fds;
         fds.push_back(memoryFile(4000));
         return protocol::encode(protocol::Kind::frame, frameBody(4608), std::move(fds));
       },
       "frame buffer: The frame's memory holds 4000 bytes, the layout needs 4608."},
      {"frame layout past its size", true,
       [] {
         // The reverse: the memory suffices, but the declared size is 4000 while plane 1 runs from
         // 3072 to 4608.
         std::vector<UniqueFd> fds;
         fds.push_back(memoryFile(4608));
         return protocol::encode(protocol::Kind::frame, frameBody(4000), std::move(fds));
       },
       "frame buffer: Plane 1 ends past the buffer's 4000 bytes."},
      {"frame format unlike its buffer", true,
       [] {
         // The outer codec says BGRA and the layout says 420v; the memory itself is large enough.
         std::vector<UniqueFd> fds;
         fds.push_back(memoryFile(4608));
         return protocol::encode(protocol::Kind::frame, frameBody(4608, PixelFormat::bgra), std::move(fds));
       },
       "the frame's format 'BGRA' 64 x 48 does not match its buffer's '420v' 64 x 48"},
      {"frame without memory", true, [] { return protocol::encode(protocol::Kind::frame, frameBody(4608)); },
       "frame carries 0 descriptors, expected 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own connection, because the provider closes it after the error.
    RawClient raw(transport->connect(kServiceName), loop);
    if (c.helloFirst) raw.hello();
    Packet packet = c.packet();
    // Spoils the first magic byte of an otherwise well-formed packet.
    if (std::string(c.name) == "magic") packet.bytes[0] = 'X';
    raw.connection->send(std::move(packet));
    auto error = raw.next();
    ASSERT_EQ(error.kind, protocol::Kind::error);
    // The table holds an empty string for this case, which as a prefix would match any message.
    const std::string expected = std::string(c.name) == "magic" ? "not a camera packet" : c.error;
    const std::string message(error.body.at("message").as_string());
    EXPECT_EQ(message.substr(0, expected.size()), expected);
    ASSERT_TRUE(pumpUntil(loop, [&] { return raw.closed; }));
  }
  // The provider serves on.
  ObjectSystem::Options options;
  // A regular client on the same transport shows that the bad packets harmed only their own
  // connections. It must also be the one client left in the provider's list.
  options.transport = transport;
  ObjectSystem objects(options);
  EXPECT_EQ(objects.objectIDs(kSystemObject, Selector::ownedObjects)->size(), 1u);
  EXPECT_TRUE(extension.provider->clients().size() == 1u);
}

TEST_F(ProtocolTest, RequestFailuresAnswerWithoutDroppingTheClient) {
  RawClient raw(transport->connect(kServiceName), loop);
  raw.hello();
  // A well-formed but unknown UUID gets past parsing and fails at the lookup, so it is answered
  // with a status; the malformed one in the table above costs the connection.
  raw.send(protocol::Kind::startStream, {{"id", 2}, {"stream", foundation::Uuid::random().string()}});
  auto reply = raw.next();
  EXPECT_EQ(reply.body.at("status").as_int64(), Status::badObject);
  EXPECT_EQ(reply.body.at("message").as_string().c_str(), std::string("No such stream."));
  // Makes the sink refuse to start, to show that the stream's own message, domain and code reach
  // the client. The reply's id 3 ties it to the request.
  extension.sink.failStart = true;
  raw.send(protocol::Kind::startStream, {{"id", 3}, {"stream", kSinkID.string()}});
  reply = raw.next();
  EXPECT_EQ(reply.body.at("id").as_int64(), 3);
  EXPECT_EQ(reply.body.at("message").as_string().c_str(), std::string("No client to start a stream for."));
  EXPECT_EQ(reply.body.at("domain").as_string().c_str(), std::string("Test.Stream"));
  EXPECT_EQ(reply.body.at("code").as_int64(), 3);
  // A frame for a stream it did not start is dropped with a word, not the connection.
  auto buffer = PixelBuffer::make(64, 48, PixelFormat::yuv420v);
  protocol::FrameHeader header;
  // The start above failed, so this sink is known but not started for this client. Sequence number
  // 8 is there to be recognised in the notice.
  header.stream = kSinkID;
  header.sequenceNumber = 8;
  header.codecType = PixelFormat::yuv420v;
  header.dimensions = {64, 48};
  header.layout = buffer->layout();
  raw.connection->send(protocol::encodeFrame(header, *buffer));
  auto notice = raw.next();
  // The same message kind as for a bad packet, but here the connection stays open.
  EXPECT_EQ(notice.kind, protocol::Kind::error);
  EXPECT_EQ(notice.body.at("message").as_string().c_str(),
            std::string("Frame 8 dropped: the sink stream is not started."));
  EXPECT_FALSE(raw.closed);
}

TEST_F(ProtocolTest, TheSourceSeesTheCredentialsOfTheSocketNotOfTheMessages) {
  // The pid, uid and gid are given to the transport alone and appear in no message, so finding
  // them in the events and the client record proves where the provider took them from.
  RawClient stranger(transport->connectAs(kServiceName, PeerCredentials{4242, 5151, 6161}), loop);
  stranger.hello();
  stranger.send(protocol::Kind::startStream, {{"id", 2}, {"stream", kSinkID.string()}});
  EXPECT_EQ(stranger.next().body.at("status").as_int64(), 0);
  // No waiting is needed: the reply to the start request has already arrived, and authorizing and
  // starting come before it.
  EXPECT_TRUE(extension.events.contains("sink authorize uid 5151"));
  EXPECT_TRUE(extension.events.contains("sink start 4242"));
  const auto client = extension.sink.stream->streamingClients().at(0);
  EXPECT_EQ(client.pid, 4242);
  EXPECT_EQ(client.uid, 5151u);
  EXPECT_EQ(client.gid, 6161u);
}

TEST(ProtocolCodecTest, ValuesAndTimesSurviveTheWire) {
  // One value of each kind, including an empty state, since each must come back with its type as
  // well as its content. The string has slashes and angle brackets to show that they pass
  // unchanged.
  PropertyDictionary values{{"a", ExtensionPropertyState(std::int64_t{-5})},
                            {"b", ExtensionPropertyState(2.5)},
                            {"c", ExtensionPropertyState(std::string("x>//<y"))},
                            {"d", ExtensionPropertyState(Time::make(1, 30))},
                            {"e", ExtensionPropertyState()}};
  EXPECT_EQ(protocol::propertiesFromJson(protocol::toJson(values), "values"), values);
  // An unknown type name has to be refused, not read as an empty value.
  EXPECT_THROW(protocol::propertiesFromJson(json::object{{"a", json::object{{"type", "blob"}}}}, "values"),
               protocol::ProtocolError);
  // The second element is the timescale, which may not be negative.
  EXPECT_THROW(protocol::timeFromJson(json::array{1, -3, 0}, "t"), protocol::ProtocolError);
  // A plain cast would turn -1 into a huge unsigned number, so the reader has to check the sign
  // first.
  EXPECT_THROW(protocol::readUnsigned(json::object{{"n", -1}}, "n"), protocol::ProtocolError);
}

}  // namespace
}  // namespace platform::coremediaio
