#pragma once

// A scripted camera provider for the application side's tests: one or more devices with a source
// and a sink stream whose properties the test sets, on an in-process transport; and client
// transports that count or refuse what the client sends.

#include "platform/coremediaio/ExtensionDevice.h"
#include "platform/coremediaio/ExtensionProvider.h"
#include "platform/coremediaio/ExtensionStream.h"
#include "platform/coremediaio/InProcessTransport.h"
#include "platform/coremediaio/ObjectSystem.h"
#include "platform/coremediaio/Protocol.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host_test {

namespace cmio = platform::coremediaio;

inline const platform::foundation::Uuid kDeviceUUID =
    *platform::foundation::Uuid::parse("54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD");

// A stream whose custom properties hold what the test sets. Reads of a property can be made to
// give a different value each time, or to fail from the nth read on.
class ScriptedStream final : public cmio::ExtensionStreamSource {
 public:
  ScriptedStream(std::string name, cmio::ExtensionStream::Direction direction, std::set<std::string> codes);
  ~ScriptedStream() override;

  // The next reads of `code` give these values in turn (the last one stays).
  void setValues(const std::string& code, std::vector<cmio::PropertyValue> values);
  // Reads from the `nth` one on (counted from 1 for all properties) fail.
  void failReadsFrom(int nth);
  int reads() const { return reads_; }

  const cmio::ExtensionStreamRef& stream() const { return stream_; }

  std::vector<cmio::ExtensionStreamFormat> formats() const override;
  std::set<cmio::PropertyName> availableProperties() const override;
  cmio::ExtensionStreamProperties streamProperties(const std::set<cmio::PropertyName>& properties) override;
  void setStreamProperties(const cmio::ExtensionStreamProperties&) override {}
  bool authorizedToStartStream(const cmio::ExtensionClient&) override { return true; }
  void startStream(const cmio::ExtensionClient&) override {}
  void stopStream(const cmio::ExtensionClient&) override {}

 private:
  std::set<std::string> codes_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<cmio::PropertyValue>> values_;
  std::atomic<int> reads_{0};
  std::atomic<int> failFrom_{0};
  cmio::ExtensionStreamRef stream_;
};

// One device of a ScriptedCamera.
struct ScriptedDeviceSpec {
  platform::foundation::Uuid uuid = kDeviceUUID;
  std::optional<std::string> legacyID;  // none: the UUID's text
  bool withSource = true;
  bool withSink = true;
  std::set<std::string> sourceCodes = {"scpi", "logg"};
};

// A provider with devices published as `service` on `transport`.
class ScriptedCamera final : public cmio::ExtensionProviderSource, public cmio::ExtensionDeviceSource {
 public:
  using DeviceSpec = ScriptedDeviceSpec;

  ScriptedCamera(std::shared_ptr<cmio::InProcessTransport> transport, std::string service,
                 std::vector<DeviceSpec> devices = {DeviceSpec{}});
  ~ScriptedCamera() override;

  ScriptedStream& source(std::size_t device = 0) { return *devices_.at(device).source; }
  ScriptedStream& sink(std::size_t device = 0) { return *devices_.at(device).sink; }
  const cmio::ExtensionProviderRef& provider() const { return provider_; }
  // Returns once the provider's queue has done what was posted before.
  void settle();

  void connect(const cmio::ExtensionClient&) override {}
  void disconnect(const cmio::ExtensionClient&) override {}
  std::set<cmio::PropertyName> availableProperties() const override { return {}; }
  cmio::ExtensionProviderProperties providerProperties(const std::set<cmio::PropertyName>&) override { return {}; }
  void setProviderProperties(const cmio::ExtensionProviderProperties&) override {}
  cmio::ExtensionDeviceProperties deviceProperties(const std::set<cmio::PropertyName>&) override { return {}; }
  void setDeviceProperties(const cmio::ExtensionDeviceProperties&) override {}

 private:
  struct Device {
    cmio::ExtensionDeviceRef device;
    std::unique_ptr<ScriptedStream> source;
    std::unique_ptr<ScriptedStream> sink;
  };
  std::vector<Device> devices_;
  cmio::ExtensionProviderRef provider_;
};

// A client transport over an in-process one whose connections count the requests sent by kind,
// and can answer some with a refusal instead of sending them: a subscription to `refusedName`
// goes out for a stream that does not exist.
class ClientTransport final : public cmio::Transport {
 public:
  explicit ClientTransport(std::shared_ptr<cmio::Transport> inner) : inner_(std::move(inner)) {}

  std::unique_ptr<cmio::Listener> listen(const std::string& name, platform::concurrency::Executor executor,
                                         AcceptHandler onAccept) override {
    return inner_->listen(name, std::move(executor), std::move(onAccept));
  }
  cmio::ConnectionRef connect(const std::string& name) override;
  std::vector<std::string> services() const override {
    ++lookups_;
    return inner_->services();
  }

  int sent(cmio::protocol::Kind kind) const;
  int lookups() const { return lookups_; }
  void refuseSubscriptionsTo(std::string propertyName) {
    std::lock_guard lock(mutex_);
    refusedName_ = std::move(propertyName);
  }

 private:
  friend class CountingConnection;
  cmio::Packet observe(cmio::Packet packet);

  std::shared_ptr<cmio::Transport> inner_;
  mutable std::atomic<int> lookups_{0};
  mutable std::mutex mutex_;
  std::map<cmio::protocol::Kind, int> sent_;
  std::string refusedName_;
};

// The system object's devices in its order.
std::vector<cmio::ObjectID> devicesOf(cmio::ObjectSystem& system);

}  // namespace host_test
