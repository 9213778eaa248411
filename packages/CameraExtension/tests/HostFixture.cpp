/*
 * Hosts a camera extension with scripted streams inside the test process, and wraps a client's
 * transport to watch what it sends. A client's packet passes through the counting connection,
 * where it is counted and sometimes changed, and goes on to the inner transport. On the other side
 * the provider asks the scripted streams for their properties, and they answer from the values a
 * test has queued. Tests can also make reads fail or a subscription go astray.
 */
#include "packages/CameraExtension/tests/HostFixture.h"

#include <boost/asio/post.hpp>

#include <future>
#include <stdexcept>

namespace host_test {

namespace json = boost::json;

// Streams.

ScriptedStream::ScriptedStream(std::string name, cmio::ExtensionStream::Direction direction,
                               std::set<std::string> codes)
    : codes_(std::move(codes)) {
  stream_ = cmio::ExtensionStream::make(std::move(name), platform::foundation::Uuid::random(), direction,
                                        cmio::ExtensionStream::ClockType::hostTime, *this);
}

// Other holders may keep the stream alive after this object, to which it was given a reference, so
// it is invalidated first.
ScriptedStream::~ScriptedStream() { stream_->invalidate(); }

// Replaces the values queued for a code. Reads take them in order and the last one stays: {a, b}
// answers a, b, b and so on.
void ScriptedStream::setValues(const std::string& code, std::vector<cmio::PropertyValue> values) {
  std::lock_guard lock(mutex_);
  values_[code] = std::move(values);
}

// Counts calls to streamProperties from 1, over the stream's whole life and whatever they ask for.
// With 3, calls 1 and 2 succeed and later ones throw; 0 turns failing off.
void ScriptedStream::failReadsFrom(int nth) { failFrom_ = nth; }

std::vector<cmio::ExtensionStreamFormat> ScriptedStream::formats() const {
  cmio::VideoFormatDescriptionRef description;
  cmio::VideoFormatDescription::create(cmio::PixelFormat::yuv420v, 64, 36, description);
  return {cmio::ExtensionStreamFormat{description, cmio::Time::make(1, 30), cmio::Time::make(1, 30), {}}};
}

std::set<cmio::PropertyName> ScriptedStream::availableProperties() const {
  std::set<cmio::PropertyName> names{cmio::ExtensionProperty::streamSinkBufferQueueSize};
  for (const auto& code : codes_) names.insert(cmio::customPropertyName(code));
  return names;
}

cmio::ExtensionStreamProperties ScriptedStream::streamProperties(const std::set<cmio::PropertyName>& properties) {
  const int read = ++reads_;
  if (failFrom_ > 0 && read >= failFrom_) throw std::runtime_error("The property cannot be read now.");
  cmio::ExtensionStreamProperties out;
  std::lock_guard lock(mutex_);
  for (const auto& code : codes_) {
    const auto name = cmio::customPropertyName(code);
    // A code that was not asked for is skipped before its queue is touched, so it loses no value.
    if (!properties.count(name)) continue;
    auto& values = values_[code];
    // A code without queued values still answers, with an empty string.
    cmio::PropertyValue value = std::string();
    if (!values.empty()) {
      value = values.front();
      if (values.size() > 1) values.erase(values.begin());
    }
    out.setPropertyState(name, cmio::ExtensionPropertyState(value));
  }
  if (properties.count(cmio::ExtensionProperty::streamSinkBufferQueueSize)) out.setSinkBufferQueueSize(1);
  return out;
}

// The camera.

ScriptedCamera::ScriptedCamera(std::shared_ptr<cmio::InProcessTransport> transport, std::string service,
                               std::vector<DeviceSpec> devices) {
  provider_ = cmio::ExtensionProvider::make(*this);
  for (const auto& spec : devices) {
    Device entry;
    entry.device =
        cmio::ExtensionDevice::make("velto Camera", spec.uuid, spec.legacyID.value_or(spec.uuid.string()), *this);
    if (spec.withSource) {
      entry.source = std::make_unique<ScriptedStream>("velto.camera.extension.video.source",
                                                      cmio::ExtensionStream::Direction::source, spec.sourceCodes);
      entry.device->addStream(entry.source->stream());
    }
    if (spec.withSink) {
      entry.sink = std::make_unique<ScriptedStream>("velto.camera.extension.video.sink",
                                                    cmio::ExtensionStream::Direction::sink, std::set<std::string>{});
      entry.device->addStream(entry.sink->stream());
    }
    provider_->addDevice(entry.device);
    devices_.push_back(std::move(entry));
  }
  // The service starts after the devices and streams are in place, so the first client finds the
  // full set.
  cmio::ExtensionProvider::startService(provider_, service, std::move(transport));
}

ScriptedCamera::~ScriptedCamera() {
  // Requests have to stop before the devices are invalidated. The streams go last, when the
  // entries are destroyed.
  provider_->stopService();
  for (auto& device : devices_) device.device->invalidate();
}

// Waits for a marker posted behind the work already in the client queue. Calling this from that
// queue would block forever, as the marker could not run.
void ScriptedCamera::settle() {
  std::promise<void> drained;
  boost::asio::post(provider_->clientQueue(), [&drained] { drained.set_value(); });
  drained.get_future().wait();
}

// Client transports.

class CountingConnection final : public cmio::Connection {
 public:
  CountingConnection(cmio::ConnectionRef inner, ClientTransport& transport)
      : inner_(std::move(inner)), transport_(transport) {}
  cmio::PeerCredentials peerCredentials() const override { return inner_->peerCredentials(); }
  void start(platform::concurrency::Executor executor, PacketHandler onPacket, ClosedHandler onClosed) override {
    inner_->start(std::move(executor), std::move(onPacket), std::move(onClosed));
  }
  bool send(cmio::Packet packet, bool droppable) override {
    // The packet is counted before it is passed on, so the count includes packets the inner
    // connection then fails to send.
    return inner_->send(transport_.observe(std::move(packet)), droppable);
  }
  void close() override { inner_->close(); }
  bool isOpen() const override { return inner_->isOpen(); }

 private:
  cmio::ConnectionRef inner_;
  ClientTransport& transport_;
};

cmio::ConnectionRef ClientTransport::connect(const std::string& name) {
  return std::make_shared<CountingConnection>(inner_->connect(name), *this);
}

int ClientTransport::sent(cmio::protocol::Kind kind) const {
  std::lock_guard lock(mutex_);
  auto found = sent_.find(kind);
  return found == sent_.end() ? 0 : found->second;
}

cmio::Packet ClientTransport::observe(cmio::Packet packet) {
  if (packet.bytes.size() < cmio::protocol::kHeaderSize) return packet;
  // The kind is stored low byte first: bytes 2 and 1 give 2 + 256 = 258. Shorter packets than a
  // header were passed on uncounted above.
  const auto kind = static_cast<cmio::protocol::Kind>(packet.bytes[6] | (packet.bytes[7] << 8));
  std::lock_guard lock(mutex_);
  ++sent_[kind];
  if (kind != cmio::protocol::Kind::subscribe || refusedName_.empty()) return packet;
  auto message = cmio::protocol::decode(std::move(packet));
  for (const auto& name : cmio::protocol::readStrings(message.body, "names")) {
    // One matching name redirects the whole subscription to a random stream ID, including the
    // other names in it.
    if (name == refusedName_) message.body["stream"] = platform::foundation::Uuid::random().string();
  }
  // Decoding consumed the packet, so it is encoded again even when no name matched, and its file
  // descriptors are handed on with it.
  return cmio::protocol::encode(message.kind, message.body, std::move(message.fds));
}

// A failed query gives an empty list, the same as a system without devices.
std::vector<cmio::ObjectID> devicesOf(cmio::ObjectSystem& system) {
  return system.objectIDs(cmio::kSystemObject, cmio::Selector::ownedObjects).value_or(std::vector<cmio::ObjectID>{});
}

}  // namespace host_test
