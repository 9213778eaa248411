/*
 * Keeps the client's view of camera providers: one link per service, and numbered records for the
 * devices and streams each provider describes. refresh() connects to new services, says hello,
 * reads their description and renews subscriptions; from then on packets arrive on io_ in
 * received(), which hands out replies, frames and notices. Reads and writes are answered from the
 * records or by a request that blocks until its reply comes in on io_, so requests are refused on
 * io_ itself. mutex_ guards the maps and is released before requests and client callbacks. Where
 * subscriptionMutex_ is needed too, it is taken first.
 */
#include "platform/coremediaio/detail/ObjectSystemCore.h"

#include "platform/coremediaio/UnixSocketTransport.h"
#include "platform/coremediaio/detail/SinkQueue.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <future>
#include <utility>

// The C library's name of the running program without its folder; it stands in for an empty client
// name.
extern char* program_invocation_short_name;

namespace platform::coremediaio::detail {

namespace json = boost::json;

ObjectSystemCore::ObjectSystemCore(ObjectSystem::Options options)
    : options_(std::move(options)), transport_(options_.transport) {
  if (!transport_) transport_ = std::make_shared<UnixSocketTransport>();
  // The clock is held by plain pointer, so one passed in the options has to outlive this object.
  clock_ = options_.clock ? options_.clock : &concurrency::systemClock();
  if (options_.clientName.empty()) options_.clientName = program_invocation_short_name;
}

// Empties all state under the lock, then cuts the links and waits for callbacks outside it,
// because linkClosed and running callbacks may need mutex_ themselves. The object counter is not
// reset, so old numbers are not given out again.
void ObjectSystemCore::close() {
  std::map<std::string, LinkRef> links;
  std::shared_ptr<BlockGate> gate = std::make_shared<BlockGate>();
  {
    std::lock_guard lock(mutex_);
    links.swap(links_);
    // Blocks already posted hold the old gate, which is closed below; blocks made after this get
    // the fresh, open one.
    gate_.swap(gate);
    for (auto& [id, object] : objects_) object.alive = false;
    objects_.clear();
    ids_.clear();
    listeners_.clear();
    started_.clear();
    queues_.clear();
    scheduledHandlers_.clear();
    streamStoppedHandlers_.clear();
  }
  for (auto& [service, link] : links) {
    // Cut off before closing: received() ignores packets of a link that is no longer alive, and
    // linkClosed stops when its own cutOff reports false.
    link->cutOff();
    link->connection()->close();
  }
  gate->close();
  // Let a callback that is running finish, so none runs once this returns.
  if (!io_.isCurrent()) {
    // A task posted behind the running callback signals when that callback is done. On io_ itself
    // this wait would never end, since the task could not run before close returned.
    std::promise<void> drained;
    io_.post([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }
}

namespace {
// The gates whose blocks the calling thread runs, innermost last.
thread_local std::vector<const void*> gatesEntered;
}  // namespace

// Counts a block in, or refuses it once the gate is closed. The gate is also noted for the thread,
// so that close() can tell blocks running beneath it on the same thread from those elsewhere.
bool ObjectSystemCore::BlockGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++running_;
  gatesEntered.push_back(this);
  return true;
}

// Must run on the thread that entered, in reverse order of entering, because it removes the
// innermost note without looking at it.
void ObjectSystemCore::BlockGate::leave() {
  gatesEntered.pop_back();
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

// Refuses new blocks and waits for those running on other threads. A block that closes its own
// gate must not wait for itself: with running_ at 1 and own at 1 the condition holds at once.
void ObjectSystemCore::BlockGate::close() {
  const int own = static_cast<int>(std::count(gatesEntered.begin(), gatesEntered.end(), this));
  std::unique_lock lock(mutex_);
  closed_ = true;
  idle_.wait(lock, [&] { return running_ <= own; });
}

// Wraps a listener block for posting. It copies gate_, which close() swaps, so callers hold mutex_
// here. The wrapper owns gate and block, and so still works after its listener was removed.
std::function<void()> ObjectSystemCore::gated(ObjectSystem::ListenerBlock block, PropertyAddress address) const {
  return [gate = gate_, block = std::move(block), address] {
    if (!gate->enter()) return;
    // Leaves the gate even when the block throws; otherwise the count would stay up and close()
    // would wait forever.
    struct Leave {
      BlockGate& gate;
      ~Leave() { gate.leave(); }
    } leave{*gate};
    block(std::vector<PropertyAddress>{address});
  };
}

// Gives the live link of a service, or null when there is none or it was cut off. The returned
// reference keeps the link in being after the lock is released. It locks mutex_, so don't call it
// with that held.
ObjectSystemCore::LinkRef ObjectSystemCore::linkOf(const std::string& service) {
  std::lock_guard lock(mutex_);
  auto found = links_.find(service);
  if (found == links_.end() || !found->second->alive()) return nullptr;
  return found->second;
}

// Connects to services that have no live link yet and reads what they offer. Services already
// linked are skipped, since they report their own changes with devicesChanged.
void ObjectSystemCore::refresh() {
  if (io_.isCurrent()) return;  // answers arrive here: never wait on ourselves
  // One refresh at a time: a second caller waits, then finds the links the first one made instead
  // of connecting twice.
  std::lock_guard refreshLock(refreshMutex_);
  refreshed_ = true;
  std::vector<std::string> services;
  try {
    services = transport_->services();
  } catch (const std::exception&) {
    // No run folder yet: no providers.
  }
  bool changed = false;
  for (const auto& service : services) {
    if (linkOf(service)) continue;
    auto link = connect(service);
    if (link && describe(link)) {
      // A new link knows nothing of listeners added during an earlier connection, so their
      // subscriptions are sent again.
      resubscribe(link);
      changed = true;
    }
  }
  if (changed) notifyOwnedObjects();
}

// Opens a connection, starts receiving and introduces the client. Receiving has to start before
// the hello, because its reply comes in through received(). Gives null when nobody answers.
ObjectSystemCore::LinkRef ObjectSystemCore::connect(const std::string& service) {
  ConnectionRef connection;
  try {
    connection = transport_->connect(service);
  } catch (const std::exception&) {
    return nullptr;  // a socket nobody answers on
  }
  auto link = std::make_shared<ProviderLink>(service, connection);
  // The handlers belong to the connection, and the link holds the connection; strong references
  // here would keep link and core alive in a circle.
  std::weak_ptr<ObjectSystemCore> weakSelf = weak_from_this();
  std::weak_ptr<ProviderLink> weakLink = link;
  connection->start(
      io_.executor(),
      [weakSelf, weakLink](Packet packet) {
        if (auto self = weakSelf.lock()) self->received(weakLink, std::move(packet));
      },
      [weakSelf, weakLink] {
        auto self = weakSelf.lock();
        auto link = weakLink.lock();
        if (self && link) self->linkClosed(link);
      });
  {
    std::lock_guard lock(mutex_);
    // Entered before the hello, so close() can already find and cut this link while the hello
    // waits for its answer.
    links_[service] = link;
  }
  OSStatus status = Status::ok;
  if (!request(link, protocol::Kind::hello, json::object{{"name", options_.clientName}}, status)) {
    link->cutOff();
    connection->close();
    std::lock_guard lock(mutex_);
    // linkClosed does no cleanup for a link that is already cut off, so the entry is removed here,
    // but only if it is still this link and not a successor.
    auto found = links_.find(service);
    if (found != links_.end() && found->second == link) links_.erase(found);
    return nullptr;
  }
  return link;
}

// Asks the provider for its devices and streams and replaces the service's records. The whole
// reply is parsed into a local list first, so a malformed one leaves objects_ untouched and drops
// the link.
bool ObjectSystemCore::describe(const LinkRef& link) {
  OSStatus status = Status::ok;
  auto reply = request(link, protocol::Kind::describe, {}, status);
  if (!reply) return false;
  try {
    std::set<std::string> providerProperties;
    if (const auto* provider = reply->if_contains("provider"); provider && provider->is_object()) {
      for (const auto& name : protocol::readStrings(provider->as_object(), "properties"))
        providerProperties.insert(name);
    }
    std::set<ObjectID> seen;
    std::vector<ObjectRecord> found;
    for (const auto& deviceValue : protocol::readArray(*reply, "devices")) {
      if (!deviceValue.is_object()) throw protocol::ProtocolError("devices: not a list of objects");
      const auto& device = deviceValue.as_object();
      ObjectRecord entry;
      entry.kind = ObjectKind::device;
      entry.service = link->service();
      entry.uuid = protocol::readUuid(device, "id");
      entry.name = protocol::readString(device, "name");
      // The UUID's text is the default; a legacy identifier that is present and not null replaces
      // it, and one of another type counts as a protocol error.
      entry.uniqueID = entry.uuid.string();
      if (const auto* legacy = device.if_contains("legacyID"); legacy && !legacy->is_null()) {
        if (!legacy->is_string()) throw protocol::ProtocolError("legacyID: not a text");
        entry.uniqueID = std::string(legacy->as_string());
      }
      entry.alive = true;
      for (const auto& name : protocol::readStrings(device, "properties")) entry.properties.insert(name);
      entry.providerProperties = providerProperties;
      // idFor locks mutex_, which is why the lock for storing the records is taken only after
      // parsing.
      entry.id = idFor(link->service(), ObjectKind::device, entry.uuid);
      for (const auto& streamValue : protocol::readArray(device, "streams")) {
        if (!streamValue.is_object()) throw protocol::ProtocolError("streams: not a list of objects");
        const auto& stream = streamValue.as_object();
        ObjectRecord item;
        item.kind = ObjectKind::stream;
        item.service = link->service();
        item.uuid = protocol::readUuid(stream, "id");
        item.name = protocol::readString(stream, "name");
        // A direction of 1 is a sink; another accepted value makes the stream a source.
        item.direction = protocol::readUnsigned(stream, "direction", 1) == 1 ? ExtensionStream::Direction::sink
                                                                             : ExtensionStream::Direction::source;
        for (const auto& name : protocol::readStrings(stream, "properties")) item.properties.insert(name);
        item.alive = true;
        item.parent = entry.id;
        item.id = idFor(link->service(), ObjectKind::stream, item.uuid);
        entry.streams.push_back(item.id);
        found.push_back(std::move(item));
      }
      found.push_back(std::move(entry));
    }
    std::lock_guard lock(mutex_);
    // Records of this service are marked dead first, and those described again are then
    // overwritten with live ones. If devices 5 and 8 were known and only 8 is described, 5 stays
    // as a dead record and 8 is live.
    for (auto& [id, object] : objects_) {
      if (object.service == link->service()) object.alive = false;
    }
    for (auto& object : found) objects_[object.id] = std::move(object);
  } catch (const protocol::ProtocolError&) {
    // The dead link may stay in links_; linkOf treats it as none, so a later refresh connects
    // again and replaces it.
    link->cutOff();
    link->connection()->close();
    return false;
  }
  return true;
}

// Sends the provider the property names that current listeners want, one request per stream.
// subscriptionMutex_ is held throughout, so addListener and removeListener can't send a
// conflicting subscription in between.
void ObjectSystemCore::resubscribe(const LinkRef& link) {
  std::lock_guard subscriptions(subscriptionMutex_);
  std::map<foundation::Uuid, std::set<std::string>> wanted;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      auto found = objects_.find(listener.object);
      if (found == objects_.end() || found->second.service != link->service() || !found->second.alive) continue;
      if (found->second.kind != ObjectKind::stream) continue;
      // The set merges listeners: two on the same property of a stream give one name in the
      // request.
      wanted[found->second.uuid].insert(customName(listener.address));
    }
  }
  for (const auto& [stream, names] : wanted) {
    json::array list;
    for (const auto& name : names) list.emplace_back(name);
    OSStatus status = Status::ok;
    request(link, protocol::Kind::subscribe, json::object{{"stream", stream.string()}, {"names", std::move(list)}},
            status);
  }
}

// Sends a request and blocks the calling thread for the answer or the timeout. Call it without
// mutex_, since received() needs that lock for other packets that come in before the reply.
std::optional<json::object> ObjectSystemCore::request(const LinkRef& link, protocol::Kind kind, json::object body,
                                                      OSStatus& status) {
  // Set first, so that the early returns below read as failures even when the caller passed in ok.
  status = Status::unspecified;
  if (!link || !link->alive()) return std::nullopt;
  if (io_.isCurrent()) return std::nullopt;  // would wait for itself
  return link->request(kind, std::move(body), options_.requestTimeout, options_.afterRequestWait, status);
}

// For requests where only the status counts. The ok set here never reaches the caller by itself,
// because request() overwrites it first.
OSStatus ObjectSystemCore::simpleRequest(const std::string& service, protocol::Kind kind, json::object body) {
  auto link = linkOf(service);
  if (!link) return Status::badObject;
  OSStatus status = Status::ok;
  request(link, kind, std::move(body), status);
  return status;
}

// Reads one property from the provider. A reply without the name, or with no value for it, gives
// unknownProperty; a malformed reply gives unspecified but, unlike in describe(), keeps the link.
std::optional<PropertyValue> ObjectSystemCore::fetch(const std::string& service, const ProviderProperty& property,
                                                     OSStatus& status) {
  auto link = linkOf(service);
  if (!link) {
    status = Status::badObject;
    return std::nullopt;
  }
  json::object body{{"target", property.target}, {"names", json::array{json::value(property.name)}}};
  if (property.object) body["object"] = property.object->string();
  auto reply = request(link, protocol::Kind::getProperties, std::move(body), status);
  if (!reply) return std::nullopt;
  try {
    auto values = protocol::propertiesFromJson(protocol::readObject(*reply, "values"), "values");
    auto found = values.find(property.name);
    if (found == values.end() || !found->second.hasValue()) {
      status = Status::unknownProperty;
      return std::nullopt;
    }
    return found->second.value();
  } catch (const protocol::ProtocolError&) {
    status = Status::unspecified;
    return std::nullopt;
  }
}

// Handles a packet on io_. Stream handlers and queue procs are called right here, so a request
// made from inside one fails with unspecified instead of waiting for itself; listener blocks go to
// their own queues. An exception, also one from such a handler, ends in the catch below and drops
// the provider.
void ObjectSystemCore::received(const std::weak_ptr<ProviderLink>& weakLink, Packet packet) {
  auto link = weakLink.lock();
  if (!link || !link->alive()) return;
  try {
    auto message = protocol::decode(std::move(packet));
    switch (message.kind) {
      case protocol::Kind::reply:
        // Hands the body to the link, where request() waits for it on another thread.
        link->answer(std::move(message.body));
        return;
      case protocol::Kind::propertiesChanged: {
        const auto stream = protocol::readUuid(message.body, "stream");
        const auto values = protocol::propertiesFromJson(protocol::readObject(message.body, "values"), "values");
        std::vector<std::pair<concurrency::Executor, std::function<void()>>> calls;
        {
          std::lock_guard lock(mutex_);
          auto id = ids_.find({link->service(), static_cast<int>(ObjectKind::stream), stream});
          // A notice for a stream that was never described is ignored and doesn't count as a
          // protocol error.
          if (id == ids_.end()) return;
          for (const auto& [listenerID, listener] : listeners_) {
            if (listener.object != id->second) continue;
            for (const auto& [name, value] : values) {
              if (selectorOfCustomPropertyName(name) != listener.address.selector) continue;
              // The block gets only the address, not the new value. If two properties changed and
              // a listener watches one of them, it is called once.
              calls.emplace_back(listener.queue, gated(listener.block, listener.address));
            }
          }
        }
        for (auto& [queue, call] : calls) boost::asio::post(queue, std::move(call));
        return;
      }
      case protocol::Kind::frame: {
        auto frame = protocol::decodeFrame(message);
        QueueEntry entry;
        ObjectID streamID = kObjectUnknown;
        {
          std::lock_guard lock(mutex_);
          auto id = ids_.find({link->service(), static_cast<int>(ObjectKind::stream), frame.header.stream});
          if (id == ids_.end()) return;
          streamID = id->second;
          auto found = queues_.find(streamID);
          if (found == queues_.end()) return;  // nobody takes this stream's frames
          // Copied, so the queue and proc stay usable after the lock is released even if
          // copyBufferQueue replaces the proc meanwhile.
          entry = found->second;
        }
        // A reader that falls behind loses the oldest frames; receiving is not held up.
        entry.queue->pushDroppingOldest(frame.sample);
        // The queue is a plain SimpleQueue here: the source side's.
        if (entry.proc) entry.proc(streamID, frame.header.sequenceNumber);
        return;
      }
      case protocol::Kind::scheduledOutput: {
        const auto stream = protocol::readUuid(message.body, "stream");
        ExtensionScheduledOutput output{protocol::readUnsigned(message.body, "sequence"),
                                        protocol::readUnsigned(message.body, "hostTime")};
        ObjectSystem::ScheduledOutputHandler handler;
        ObjectID streamID = kObjectUnknown;
        {
          std::lock_guard lock(mutex_);
          auto id = ids_.find({link->service(), static_cast<int>(ObjectKind::stream), stream});
          if (id == ids_.end()) return;
          streamID = id->second;
          auto found = scheduledHandlers_.find(streamID);
          // Copied out and called without the lock, so the handler may itself set or remove
          // handlers.
          if (found != scheduledHandlers_.end()) handler = found->second;
        }
        if (handler) handler(streamID, output);
        return;
      }
      case protocol::Kind::devicesChanged: {
        // Describing waits for an answer, which arrives here: do it elsewhere.
        std::weak_ptr<ObjectSystemCore> weakSelf = weak_from_this();
        boost::asio::post(concurrency::sharedThreadPool(), [weakSelf, link] {
          auto self = weakSelf.lock();
          // The link may have been cut off while this task waited in the pool.
          if (!self || !link->alive()) return;
          if (self->describe(link)) {
            self->resubscribe(link);
            self->notifyOwnedObjects();
          }
        });
        return;
      }
      case protocol::Kind::streamStopped: {
        // The provider stopped this client's stream (another producer took over its sink).
        const auto stream = protocol::readUuid(message.body, "stream");
        ObjectSystem::StreamStoppedHandler handler;
        ObjectID streamID = kObjectUnknown;
        {
          std::lock_guard lock(mutex_);
          auto id = ids_.find({link->service(), static_cast<int>(ObjectKind::stream), stream});
          if (id == ids_.end()) return;
          streamID = id->second;
          // Only a stream this client still counts as started is reported. If stopStream already
          // removed it, the notice is late and nothing is called.
          if (!started_.erase(streamID)) return;
          auto found = streamStoppedHandlers_.find(streamID);
          if (found != streamStoppedHandlers_.end()) handler = found->second;
        }
        if (handler) handler(streamID);
        return;
      }
      case protocol::Kind::error:
        return;  // the provider's complaint about a frame or request; the reply carries the rest
      default:
        throw protocol::ProtocolError(std::string("unexpected ") + protocol::toString(message.kind) +
                                      " from a provider");
    }
  } catch (const std::exception&) {
    // A provider that breaks the protocol is dropped.
    link->connection()->close();
    // linkClosed goes on only when its cutOff succeeds, so it does no harm if the connection's
    // close handler gets there as well.
    linkClosed(link);
  }
}

// Forgets a lost link and marks its objects dead. Their records, numbers, listeners and queues
// stay, so they fit again when the provider returns and is described anew.
void ObjectSystemCore::linkClosed(const LinkRef& link) {
  if (!link->cutOff()) return;
  {
    std::lock_guard lock(mutex_);
    auto found = links_.find(link->service());
    // A newer link may already be stored under the same service; that one has to stay.
    if (found != links_.end() && found->second == link) links_.erase(found);
    for (auto& [id, object] : objects_) {
      if (object.service == link->service()) {
        object.alive = false;
        started_.erase(id);
      }
    }
  }
  notifyOwnedObjects();
}

// Tells listeners of the system object's device list that it may have changed. The calls are
// gathered under mutex_ and posted after it is released, so callers must not hold it.
void ObjectSystemCore::notifyOwnedObjects() {
  std::vector<std::pair<concurrency::Executor, std::function<void()>>> calls;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.object == kSystemObject && listener.address.selector == Selector::ownedObjects) {
        calls.emplace_back(listener.queue, gated(listener.block, PropertyAddress{Selector::ownedObjects}));
      }
    }
  }
  for (auto& [queue, call] : calls) boost::asio::post(queue, std::move(call));
}

// Gives the number for a service, kind and UUID, the same one each time until close(). The kind is
// part of the key, so a device and a stream with equal UUIDs get different numbers. Locks mutex_
// itself.
ObjectID ObjectSystemCore::idFor(const std::string& service, ObjectKind kind, const foundation::Uuid& uuid) {
  std::lock_guard lock(mutex_);
  auto key = std::make_tuple(service, static_cast<int>(kind), uuid);
  auto found = ids_.find(key);
  if (found != ids_.end()) return found->second;
  const ObjectID id = nextObject_++;
  ids_[key] = id;
  return id;
}

// Returns a copy of a live record, which may be out of date by the time it is used. The first call
// looks for providers; on io_ that refresh does nothing and leaves refreshed_ as it was, so a
// later call elsewhere still does it.
std::optional<ObjectRecord> ObjectSystemCore::object(ObjectID id) {
  if (!refreshed_) refresh();
  std::lock_guard lock(mutex_);
  auto found = objects_.find(id);
  if (found == objects_.end() || !found->second.alive) return std::nullopt;
  return found->second;
}

// Properties exist only in the global scope on the main element; addListener relies on this when
// it compares selectors alone.
bool ObjectSystemCore::has(ObjectID id, const PropertyAddress& address) {
  if (address.scope != kScopeGlobal || address.element != kElementMain) return false;
  if (id == kSystemObject) return address.selector == Selector::ownedObjects;
  auto found = object(id);
  return found && hasProperty(*found, address);
}

bool ObjectSystemCore::settable(ObjectID id, const PropertyAddress& address) {
  if (id == kSystemObject) return false;
  auto found = object(id);
  return found && isSettable(*found, address);
}

// Answers from three places: the device list after a fresh search, the stored record, or a request
// to the provider. Only the last depends on the provider answering this call.
Reading ObjectSystemCore::read(ObjectID id, const PropertyAddress& address) {
  Reading reading;
  if (address.scope != kScopeGlobal || address.element != kElementMain) {
    reading.status = Status::unknownProperty;
    return reading;
  }
  if (id == kSystemObject) {
    if (address.selector != Selector::ownedObjects) {
      reading.status = Status::unknownProperty;
      return reading;
    }
    // Searching on each read finds providers that appeared since, as nothing else here looks for
    // new services after the first use.
    refresh();
    std::lock_guard lock(mutex_);
    // Creates the list even when no device is live, so the result is an empty list and not a
    // missing one.
    reading.objects.emplace();
    for (const auto& [objectID, object] : objects_) {
      if (object.alive && object.kind == ObjectKind::device) reading.objects->push_back(objectID);
    }
    return reading;
  }
  auto found = object(id);
  if (!found) {
    reading.status = Status::badObject;
    return reading;
  }
  if (!hasProperty(*found, address)) {
    reading.status = Status::unknownProperty;
    return reading;
  }
  // Yields either a finished reading from the record or the name of the property to ask the
  // provider for.
  auto described = describedReading(*found, address);
  if (auto* local = std::get_if<Reading>(&described)) return std::move(*local);
  if (auto value = fetch(found->service, std::get<ProviderProperty>(described), reading.status)) reading.value = *value;
  return reading;
}

OSStatus ObjectSystemCore::write(ObjectID id, const PropertyAddress& address, const PropertyValue& value) {
  if (id == kSystemObject) return Status::unsupportedOperation;
  auto found = object(id);
  if (!found) return Status::badObject;
  // Tells a property that exists but is read-only (unsupportedOperation) from one the object
  // doesn't have (unknownProperty).
  if (!settable(id, address)) return has(id, address) ? Status::unsupportedOperation : Status::unknownProperty;
  json::object values;
  values[customName(address)] = protocol::toJson(value);
  // The target is fixed to a stream, so this relies on isSettable accepting stream properties
  // only.
  return simpleRequest(found->service, protocol::Kind::setProperties,
                       json::object{{"target", "stream"}, {"object", found->uuid.string()}, {"values", values}});
}

// Records a listener. The first one for a stream's property also subscribes at the provider, and
// later ones share that subscription; listeners on devices and the system object need none.
OSStatus ObjectSystemCore::addListener(ObjectID id, const PropertyAddress& address, concurrency::Executor queue,
                                       ObjectSystem::ListenerBlock block, ObjectSystem::ListenerID* listenerID) {
  if (!block) return Status::invalidParameter;
  if (!has(id, address)) return id == kSystemObject || object(id) ? Status::unknownProperty : Status::badObject;
  std::optional<ObjectRecord> found;
  if (id != kSystemObject) found = object(id);
  const bool atProvider = found && found->kind == ObjectKind::stream;
  ObjectSystem::ListenerID newID = 0;
  std::unique_lock subscriptions(subscriptionMutex_, std::defer_lock);
  // Held from the check for other listeners until the new one is recorded. Otherwise a
  // removeListener in between could unsubscribe the property this listener counts on.
  if (atProvider) subscriptions.lock();
  bool subscribeNow = atProvider;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [other, listener] : listeners_) {
      if (listener.object == id && listener.address.selector == address.selector) subscribeNow = false;
    }
  }
  if (subscribeNow) {
    const OSStatus status = simpleRequest(
        found->service, protocol::Kind::subscribe,
        json::object{{"stream", found->uuid.string()}, {"names", json::array{json::value(customName(address))}}});
    // A refused subscription leaves no listener behind, and listenerID is not written.
    if (status != Status::ok) return status;
  }
  {
    std::lock_guard lock(mutex_);
    newID = nextListener_++;
    listeners_[newID] = ListenerRecord{id, address, std::move(queue), std::move(block)};
  }
  if (listenerID) *listenerID = newID;
  return Status::ok;
}

// Takes the listener out and, if it was the last one for a stream's property, unsubscribes. With
// two listeners on one property, the first removal sends nothing and the second does. A block
// already posted may still run afterwards.
OSStatus ObjectSystemCore::removeListener(ObjectSystem::ListenerID listenerID) {
  ListenerRecord record;
  {
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(listenerID);
    if (found == listeners_.end()) return Status::invalidParameter;
    record = std::move(found->second);
    listeners_.erase(found);
  }
  if (record.object == kSystemObject) return Status::ok;
  auto found = object(record.object);
  // Devices have no subscription, and a stream that is gone has no provider left to tell.
  if (!found || found->kind != ObjectKind::stream) return Status::ok;
  // Whether this was the last listener is decided with the subscriptions held: a listener that
  // came meanwhile either subscribed already (and stays) or subscribes after this unsubscribe.
  std::lock_guard subscriptions(subscriptionMutex_);
  {
    std::lock_guard lock(mutex_);
    for (const auto& [other, listener] : listeners_) {
      if (listener.object == record.object && listener.address.selector == record.address.selector) return Status::ok;
    }
  }
  // The answer is ignored: the listener is already gone here, whatever the provider says.
  simpleRequest(
      found->service, protocol::Kind::unsubscribe,
      json::object{{"stream", found->uuid.string()}, {"names", json::array{json::value(customName(record.address))}}});
  return Status::ok;
}

// The stream must belong to the given device. It counts as started only after the provider agreed;
// sendSinkFrame and stopStream both check that mark.
OSStatus ObjectSystemCore::startStream(ObjectID device, ObjectID stream) {
  auto found = object(stream);
  if (!found || found->kind != ObjectKind::stream || found->parent != device) return Status::badObject;
  const OSStatus status =
      simpleRequest(found->service, protocol::Kind::startStream, json::object{{"stream", found->uuid.string()}});
  if (status == Status::ok) {
    std::lock_guard lock(mutex_);
    started_.insert(stream);
  }
  return status;
}

OSStatus ObjectSystemCore::stopStream(ObjectID device, ObjectID stream) {
  auto found = object(stream);
  if (!found || found->kind != ObjectKind::stream || found->parent != device) return Status::badObject;
  {
    std::lock_guard lock(mutex_);
    if (!started_.count(stream)) return Status::notRunning;
  }
  const OSStatus status =
      simpleRequest(found->service, protocol::Kind::stopStream, json::object{{"stream", found->uuid.string()}});
  std::lock_guard lock(mutex_);
  // The mark goes even if the request failed, so a second stop gives notRunning.
  started_.erase(stream);
  return status;
}

// Each stream has one queue. Asking again returns the same queue and only replaces the proc; an
// empty proc turns the calls off.
OSStatus ObjectSystemCore::copyBufferQueue(ObjectID stream, ObjectSystem::QueueAlteredProc proc,
                                           SimpleQueueRef& queue) {
  queue.reset();
  auto found = object(stream);
  if (!found || found->kind != ObjectKind::stream) return Status::badObject;
  {
    std::lock_guard lock(mutex_);
    auto existing = queues_.find(stream);
    if (existing != queues_.end()) {
      existing->second.proc = std::move(proc);
      queue = existing->second.queue;
      return Status::ok;
    }
  }
  SimpleQueueRef made;
  if (found->direction == ExtensionStream::Direction::sink) {
    std::int32_t capacity = 1;
    OSStatus ignored = Status::ok;
    if (auto size =
            fetch(found->service, ProviderProperty{"stream", found->uuid, ExtensionProperty::streamSinkBufferQueueSize},
                  ignored)) {
      // The provider's size is used from 1 to 64; otherwise the capacity stays 1. So 8 gives 8,
      // while 100 or a failed fetch gives 1.
      if (const auto* number = std::get_if<std::int64_t>(&*size); number && *number >= 1 && *number <= 64) {
        capacity = static_cast<std::int32_t>(*number);
      }
    }
    // The queue gets a weak reference, since this object holds the queue in queues_ and a strong
    // one would close a circle.
    made = std::make_shared<SinkQueue>(capacity, weak_from_this(), stream);
  } else {
    made = std::make_shared<SimpleQueue>(ObjectSystem::sourceQueueCapacity);
  }
  std::lock_guard lock(mutex_);
  // The lock was released for the fetch, so another caller may have stored a queue meanwhile;
  // emplace then keeps that one, and both callers get the same queue.
  auto [entry, inserted] = queues_.emplace(stream, QueueEntry{made, std::move(proc)});
  queue = entry->second.queue;
  return Status::ok;
}

// An empty handler removes the stored one. The handler is called on io_, so it should be quick and
// can't make requests.
void ObjectSystemCore::setStreamStoppedHandler(ObjectID stream, ObjectSystem::StreamStoppedHandler handler) {
  std::lock_guard lock(mutex_);
  if (handler)
    streamStoppedHandlers_[stream] = std::move(handler);
  else
    streamStoppedHandlers_.erase(stream);
}

void ObjectSystemCore::setScheduledOutputHandler(ObjectID stream, ObjectSystem::ScheduledOutputHandler handler) {
  std::lock_guard lock(mutex_);
  if (handler)
    scheduledHandlers_[stream] = std::move(handler);
  else
    scheduledHandlers_.erase(stream);
}

// Encodes a sample and sends it to the provider's sink stream, which must be started. The sample
// itself must not be null, as it is used unchecked.
OSStatus ObjectSystemCore::sendSinkFrame(ObjectID stream, const SampleBufferRef& sample) {
  if (!sample->imageBuffer() || !sample->formatDescription()) return Status::invalidParameter;
  std::optional<ObjectRecord> found;
  std::uint64_t sequence = 0;
  ObjectSystem::QueueAlteredProc proc;
  {
    std::lock_guard lock(mutex_);
    auto object = objects_.find(stream);
    if (object == objects_.end() || !object->second.alive || !started_.count(stream)) return Status::notRunning;
    found = object->second;
    // Counted per stream before sending, so a frame that fails still uses up its number: if frame
    // 4 is refused with queueFull, the next one is 5.
    sequence = ++sinkSequence_[stream];
    if (auto entry = queues_.find(stream); entry != queues_.end()) proc = entry->second.proc;
  }
  // linkOf locks mutex_ itself, so it can only be called after the block above has released it.
  auto link = linkOf(found->service);
  if (!link) return Status::notRunning;
  Packet packet;
  try {
    packet =
        protocol::encodeFrame(protocol::frameHeaderOf(*sample, found->uuid, sequence, hostTimeNanoseconds(*clock_), 0),
                              *sample->imageBuffer());
  } catch (const Error&) {
    return Status::unspecified;
  }
  // A refused packet on a live link means the connection takes no more for now, and the caller may
  // try again; on a dead link the stream has ended.
  if (!link->connection()->send(std::move(packet), true)) return link->alive() ? Status::queueFull : Status::notRunning;
  if (proc) {
    // Posted instead of called, so the proc doesn't run inside the caller's own send and comes on
    // io_ as it does for source streams.
    boost::asio::post(io_.executor(), [proc = std::move(proc), stream, sequence] { proc(stream, sequence); });
  }
  return Status::ok;
}

}  // namespace platform::coremediaio::detail
