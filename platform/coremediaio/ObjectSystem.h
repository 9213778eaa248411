#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Executor.h"
#include "platform/coremediaio/ExtensionProperties.h"
#include "platform/coremediaio/SimpleQueue.h"
#include "platform/coremediaio/Transport.h"
#include "platform/coremediaio/Types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::coremediaio {

namespace detail {
class ObjectSystemCore;
}

// The client side: the camera devices of every provider published for this user, seen as
// objects with identifiers and properties, as an application, a frame producer or a reader sees
// them.
//
// Objects: the system object (kSystemObject) owns the devices ('ownd'); a device has its
// unique identifier ('uid ', the legacy identifier its provider gave, else the device UUID's
// upper-case text), name ('lnam'), model ('muid'), transport type ('tran') and streams ('stm#'); a
// stream has its name ('lnam'), its identifier's text ('suid'), its direction ('sdir') and the
// custom properties its source declares ("4cc_XXXX_glob_0000" names answer selector 'XXXX').
// Reading the system object's owned objects looks for providers again, so devices that came up
// since are found.
//
// Every call is synchronous: it sends its request and waits for the provider's answer (at most
// the request timeout, then `unspecified`). Calls may come from any thread except from inside a
// queue-altered callback, a scheduled-output or a stream-stopped handler of the same object
// system (those run on its own queue, where the answers arrive); listener blocks run on the queue
// given with them and may call. Thread-safe.
class ObjectSystem {
 public:
  struct Options {
    // Where providers are found; none: a UnixSocketTransport in the run folder.
    TransportRef transport;
    // How long a request waits for its answer.
    std::chrono::milliseconds requestTimeout{5000};
    // Sent to providers with the connection, for their logs ("velto-camera-reader"); empty:
    // the program's name.
    std::string clientName;
    // The host-time clock of the frames this side sends; none: the system clock.
    const concurrency::Clock* clock = nullptr;
    // Tests only: runs on the requesting thread in every request just after its wait for the
    // answer ended (answered, timed out or cut off).
    std::function<void()> afterRequestWait;
  };

  // The process's object system over the run folder's sockets, made on first use.
  static ObjectSystem& shared();

  ObjectSystem();
  explicit ObjectSystem(Options options);
  ~ObjectSystem();
  ObjectSystem(const ObjectSystem&) = delete;
  ObjectSystem& operator=(const ObjectSystem&) = delete;

  // Property access. Data forms: texts are their UTF-8 bytes (no terminator); object lists are
  // consecutive 32-bit identifiers in host byte order; integers are 32-bit for 'tran' and
  // 'sdir', else 64-bit; numbers are doubles; times are the Time record.
  bool hasProperty(ObjectID object, const PropertyAddress& address);
  OSStatus isPropertySettable(ObjectID object, const PropertyAddress& address, bool& settable);
  OSStatus getPropertyDataSize(ObjectID object, const PropertyAddress& address, std::uint32_t& dataSize);
  OSStatus getPropertyData(ObjectID object, const PropertyAddress& address, std::vector<std::uint8_t>& data);
  OSStatus setPropertyData(ObjectID object, const PropertyAddress& address, const std::vector<std::uint8_t>& data);

  // Typed forms of the same: the value, or the status of the failure.
  OSStatus getPropertyValue(ObjectID object, const PropertyAddress& address, PropertyValue& value);
  OSStatus setPropertyValue(ObjectID object, const PropertyAddress& address, const PropertyValue& value);
  std::optional<std::string> stringProperty(ObjectID object, FourCharCode selector);
  std::optional<std::vector<ObjectID>> objectIDs(ObjectID object, FourCharCode selector);

  // Listeners. The block runs on `queue` with the addresses that changed, after every change
  // notification of the property (custom properties of streams: each notifyPropertiesChanged of
  // the provider; the system object's owned objects: when a provider appears or goes away).
  // A listener stays until removed or the object system is destroyed; a listener on an object
  // whose provider went away is never called again.
  using ListenerBlock = std::function<void(const std::vector<PropertyAddress>& addresses)>;
  using ListenerID = std::uint64_t;
  OSStatus addPropertyListenerBlock(ObjectID object, const PropertyAddress& address, concurrency::Executor queue,
                                    ListenerBlock block, ListenerID* listenerID = nullptr);
  OSStatus removePropertyListenerBlock(ListenerID listenerID);

  // Streams. Starting runs the stream source's authorisation and start in the provider; a refusal
  // gives illegalOperation. Stopping a stream this object system has not started gives
  // notRunning. Closing the object system (or the process dying) stops its streams.
  OSStatus deviceStartStream(ObjectID device, ObjectID stream);
  OSStatus deviceStopStream(ObjectID device, ObjectID stream);

  // The stream's buffer queue (one per stream and object system, made on first use): on a sink
  // stream the queue that feeds it, on a source stream the queue its frames arrive in. The
  // callback runs on the object system's own queue after each change of the queue (a frame
  // arrived, or a sink frame was sent), with the stream and a token (the frame's sequence
  // number). The queue's capacity is the sink's buffer queue size (at least 1) for a sink,
  // `sourceQueueCapacity` for a source.
  using QueueAlteredProc = std::function<void(ObjectID stream, std::uint64_t token)>;
  OSStatus streamCopyBufferQueue(ObjectID stream, QueueAlteredProc queueAltered, SimpleQueueRef& queue);
  static constexpr std::int32_t sourceQueueCapacity = 4;

  // The provider's answers to a sink's frames (ExtensionStream::notifyScheduledOutputChanged).
  using ScheduledOutputHandler = std::function<void(ObjectID stream, const ExtensionScheduledOutput& output)>;
  void setScheduledOutputHandler(ObjectID stream, ScheduledOutputHandler handler);

  // Called on the object system's own queue when the provider stops a stream this object system
  // started (a sink whose producer another one replaced): the stream counts as stopped here from
  // then on, so its sink queue refuses frames (notRunning) and a stop gives notRunning.
  using StreamStoppedHandler = std::function<void(ObjectID stream)>;
  void setStreamStoppedHandler(ObjectID stream, StreamStoppedHandler handler);

  // Drops every provider connection (their streams stop) and forgets every object and listener;
  // identifiers given out before are unknown afterwards. Returns once the queue-altered callback
  // and the listener blocks that are running have finished (but for one that closes from inside
  // itself); blocks still queued are skipped. The destructor closes.
  void close();

 private:
  std::shared_ptr<detail::ObjectSystemCore> core_;
};

}  // namespace platform::coremediaio
