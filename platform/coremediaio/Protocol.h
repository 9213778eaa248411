#pragma once

#include "platform/coremediaio/ExtensionProperties.h"
#include "platform/coremediaio/PixelBuffer.h"
#include "platform/coremediaio/SampleBuffer.h"
#include "platform/coremediaio/Transport.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The messages between a provider and its clients, one per packet:
//
//   bytes 0-3   magic kMagic, most significant byte first: the bytes "VCAM"
//   bytes 4-5   protocol version (little-endian), kVersion
//   bytes 6-7   message kind (little-endian)
//   bytes 8-    a JSON object, the message body
//
// plus, for frames only, exactly one descriptor: the frame's memory file. Every packet is
// checked in full before it is acted on (decode() and the read* helpers throw ProtocolError
// naming what is wrong); a peer that sends a bad packet gets an error message and is dropped.
//
// Requests carry "id" (a positive integer) and get one reply of kind `reply` with the same
// "id", a "status" (0 for success) and, on failure, "message", "domain" and "code".
//
//   client -> provider
//     hello          {"id", "name"}                        first message; connects the client
//     describe       {"id"}                                reply: {"provider", "devices"}
//     getProperties  {"id", "target", "object", "names"}   reply: {"values"}
//     setProperties  {"id", "target", "object", "values"}
//     subscribe      {"id", "stream", "names"}             notifications of those properties
//     unsubscribe    {"id", "stream", "names"}
//     startStream    {"id", "stream"}                      runs authorisation and start
//     stopStream     {"id", "stream"}
//     frame          {frame fields}                        sink streams this client started
//   provider -> client
//     reply, frame (source streams), propertiesChanged {"stream", "values"},
//     scheduledOutput {"stream", "sequence", "hostTime"}, devicesChanged {}, error {"message"},
//     streamStopped {"stream"}                             the provider stopped the client's stream
//
// "target" is "provider", "device" or "stream"; "object" the device's or stream's UUID text.
// A property value is {"type": "none" | "integer" | "number" | "text" | "time", "value": ...};
// a time is [value, timescale, flags].
namespace platform::coremediaio::protocol {

inline constexpr std::uint32_t kMagic = 0x5643414d;  // "VCAM" as bytes 0-3, most significant first
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 8;

enum class Kind : std::uint16_t {
  hello = 1,
  describe = 2,
  getProperties = 3,
  setProperties = 4,
  subscribe = 5,
  unsubscribe = 6,
  startStream = 7,
  stopStream = 8,
  frame = 9,
  reply = 20,
  propertiesChanged = 21,
  scheduledOutput = 22,
  devicesChanged = 23,
  error = 24,
  streamStopped = 25,
};

const char* toString(Kind kind);

// A packet that breaks the protocol.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Message {
  Kind kind{};
  boost::json::object body;
  std::vector<UniqueFd> fds;
};

Packet encode(Kind kind, const boost::json::object& body, std::vector<UniqueFd> fds = {});

// Checks magic, version, kind, the JSON body (an object) and the descriptor count (one for
// frames, none otherwise). Throws ProtocolError.
Message decode(Packet packet);

// Field readers: throw ProtocolError("<field>: ...") when missing or of the wrong type.
const boost::json::value& field(const boost::json::object& body, const char* name);
std::string readString(const boost::json::object& body, const char* name);
std::uint64_t readUnsigned(const boost::json::object& body, const char* name, std::uint64_t maximum = UINT64_MAX);
std::int64_t readSigned(const boost::json::object& body, const char* name);
const boost::json::object& readObject(const boost::json::object& body, const char* name);
const boost::json::array& readArray(const boost::json::object& body, const char* name);
foundation::Uuid readUuid(const boost::json::object& body, const char* name);
std::vector<std::string> readStrings(const boost::json::object& body, const char* name);

boost::json::value toJson(const Time& time);
Time timeFromJson(const boost::json::value& value, const char* name);
boost::json::value toJson(const PropertyValue& value);
PropertyValue propertyValueFromJson(const boost::json::value& value, const char* name);
boost::json::object toJson(const PropertyDictionary& values);
PropertyDictionary propertiesFromJson(const boost::json::object& values, const char* name);

// A frame on the wire.
struct FrameHeader {
  foundation::Uuid stream;
  std::uint64_t sequenceNumber = 0;
  std::uint64_t hostTimeInNanoseconds = 0;
  std::uint32_t discontinuity = 0;
  SampleTimingInfo timing;
  FourCharCode codecType = 0;
  VideoDimensions dimensions;
  PixelBufferLayout layout;
};

// The frame message for a sample: its header and a duplicate of its memory's descriptor.
Packet encodeFrame(const FrameHeader& header, const PixelBuffer& buffer);
FrameHeader frameHeaderOf(const SampleBuffer& sample, const foundation::Uuid& stream, std::uint64_t sequenceNumber,
                          std::uint64_t hostTimeInNanoseconds, std::uint32_t discontinuity);
// Reads and checks a frame message (the layout, the format against the layout, the memory file
// against the layout) and maps its memory read-only. Throws ProtocolError.
struct ReceivedFrame {
  FrameHeader header;
  SampleBufferRef sample;
};
ReceivedFrame decodeFrame(Message& message);

// Request and reply helpers.
boost::json::object okReply(std::uint64_t id);
boost::json::object failedReply(std::uint64_t id, OSStatus status, const std::string& message,
                                const std::string& domain = kErrorDomain, int code = 0);

}  // namespace platform::coremediaio::protocol
