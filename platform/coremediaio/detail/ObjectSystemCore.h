#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Executor.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/coremediaio/ObjectSystem.h"
#include "platform/coremediaio/Protocol.h"
#include "platform/coremediaio/detail/ObjectRecord.h"
#include "platform/coremediaio/detail/PropertyReading.h"
#include "platform/coremediaio/detail/ProviderLink.h"

#include <boost/json/object.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace platform::coremediaio::detail {

// What stands behind ObjectSystem: the links to the providers, the objects they described, the
// listeners and the streams' queues. Answers and notifications arrive on its own serial
// executor; calls come from any other thread and wait for their answers there.
class ObjectSystemCore : public std::enable_shared_from_this<ObjectSystemCore> {
 public:
  explicit ObjectSystemCore(ObjectSystem::Options options);

  void close();
  void refresh();
  std::optional<ObjectRecord> object(ObjectID id);
  Reading read(ObjectID id, const PropertyAddress& address);
  OSStatus write(ObjectID id, const PropertyAddress& address, const PropertyValue& value);
  bool has(ObjectID id, const PropertyAddress& address);
  bool settable(ObjectID id, const PropertyAddress& address);
  OSStatus addListener(ObjectID id, const PropertyAddress& address, concurrency::Executor queue,
                       ObjectSystem::ListenerBlock block, ObjectSystem::ListenerID* listenerID);
  OSStatus removeListener(ObjectSystem::ListenerID listenerID);
  OSStatus startStream(ObjectID device, ObjectID stream);
  OSStatus stopStream(ObjectID device, ObjectID stream);
  OSStatus copyBufferQueue(ObjectID stream, ObjectSystem::QueueAlteredProc proc, SimpleQueueRef& queue);
  void setScheduledOutputHandler(ObjectID stream, ObjectSystem::ScheduledOutputHandler handler);
  void setStreamStoppedHandler(ObjectID stream, ObjectSystem::StreamStoppedHandler handler);
  OSStatus sendSinkFrame(ObjectID stream, const SampleBufferRef& sample);

 private:
  struct ListenerRecord {
    ObjectID object = kObjectUnknown;
    PropertyAddress address;
    concurrency::Executor queue;
    ObjectSystem::ListenerBlock block;
  };
  struct QueueEntry {
    SimpleQueueRef queue;
    ObjectSystem::QueueAlteredProc proc;
  };
  using LinkRef = std::shared_ptr<ProviderLink>;

  // Lets listener blocks run until close: afterwards queued ones are skipped, and close waits
  // for those running (except one that closes from inside itself).
  class BlockGate {
   public:
    bool enter();
    void leave();
    void close();

   private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    bool closed_ = false;
  };
  // The block as posted to its queue: through the gate of the time (under mutex_).
  std::function<void()> gated(ObjectSystem::ListenerBlock block, PropertyAddress address) const;

  LinkRef linkOf(const std::string& service);
  LinkRef connect(const std::string& service);
  bool describe(const LinkRef& link);
  void resubscribe(const LinkRef& link);
  // Sends a request and waits for its reply; none on failure (status set).
  std::optional<boost::json::object> request(const LinkRef& link, protocol::Kind kind, boost::json::object body,
                                             OSStatus& status);
  OSStatus simpleRequest(const std::string& service, protocol::Kind kind, boost::json::object body);
  std::optional<PropertyValue> fetch(const std::string& service, const ProviderProperty& property, OSStatus& status);

  void received(const std::weak_ptr<ProviderLink>& link, Packet packet);
  void linkClosed(const LinkRef& link);
  void notifyOwnedObjects();
  ObjectID idFor(const std::string& service, ObjectKind kind, const foundation::Uuid& uuid);

  ObjectSystem::Options options_;
  TransportRef transport_;
  const concurrency::Clock* clock_;
  concurrency::SerialExecutor io_;
  std::atomic<bool> refreshed_{false};
  std::mutex refreshMutex_;

  // Held while a subscription at a provider changes (after refreshMutex_, never before it), so
  // that the subscribe of a property's first listener and the unsubscribe after its last reach
  // the provider in the order the listeners came and went.
  std::mutex subscriptionMutex_;

  std::mutex mutex_;
  std::shared_ptr<BlockGate> gate_ = std::make_shared<BlockGate>();  // a new one at each close
  std::map<std::string, LinkRef> links_;
  std::map<std::tuple<std::string, int, foundation::Uuid>, ObjectID> ids_;
  std::map<ObjectID, ObjectRecord> objects_;
  ObjectID nextObject_ = kSystemObject + 1;
  std::map<ObjectSystem::ListenerID, ListenerRecord> listeners_;
  ObjectSystem::ListenerID nextListener_ = 1;
  std::set<ObjectID> started_;
  std::map<ObjectID, QueueEntry> queues_;
  std::map<ObjectID, std::uint64_t> sinkSequence_;
  std::map<ObjectID, ObjectSystem::ScheduledOutputHandler> scheduledHandlers_;
  std::map<ObjectID, ObjectSystem::StreamStoppedHandler> streamStoppedHandlers_;
};

}  // namespace platform::coremediaio::detail
