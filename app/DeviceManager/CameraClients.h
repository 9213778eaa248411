#pragma once

// What the device manager uses of the camera's clients and of the camera device, behind two
// small interfaces of its own: a watcher of the applications that read the camera and the
// device lookup by UUID. The application's watcher is the camera helper (app/CameraClients)
// behind an adapter.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Task.h"
#include "platform/foundation/Uuid.h"

namespace platform::coremediaio {
class ObjectSystem;
}

// One application process reading the virtual camera.
struct CameraClient {
  // Identifiers for the page, fixed at connection; JSON {"appID", "appName"}.
  struct Details {
    std::string appID;
    std::string appName;
    friend bool operator==(const Details&, const Details&) = default;
  };

  // The running application's bundle identifier; none without a running-application object or
  // when it has no identifier.
  std::optional<std::string> bundleIdentifier;
  // The running application's localized name, when there is one.
  std::optional<std::string> localizedName;
  platform::concurrency::WallTime connectionDate{};
  std::int32_t pid = 0;
  platform::foundation::Uuid sessionID;
  Details details;

  // Whether the client is one of the application's own processes ("app.velto.corvel" in its
  // bundle identifier).
  bool isOwnProcess() const;
  // "CameraClient(pid: 12, sessionID: ..., appID: ..., appName: ...)".
  std::string description() const;

  friend bool operator==(const CameraClient&, const CameraClient&) = default;
};

class CameraClientWatcher;

// Called synchronously by the camera helper, on the main thread.
class CameraClientsDelegate {
 public:
  virtual ~CameraClientsDelegate() = default;
  virtual void streamingClientConnected(CameraClientWatcher& helper, const CameraClient& client, bool isFirst) = 0;
  virtual void streamingClientDisconnected(CameraClientWatcher& helper, const CameraClient& client, bool isLast) = 0;
};

// Watches one camera device's clients.
class CameraClientWatcher {
 public:
  virtual ~CameraClientWatcher() = default;
  // Starts watching; throws when it cannot. Clients already reading are reported connected.
  virtual void start(std::weak_ptr<CameraClientsDelegate> delegate) = 0;
  // Reports every listed client disconnected (isLast true) and stops watching; done once the
  // reports were made. Awaitable from any executor.
  virtual platform::concurrency::Task<void> stop() = 0;
  // The current clients. Any thread.
  virtual std::vector<CameraClient> streamingClients() const = 0;
};

// Makes camera helpers and names clients.
class CameraClientWatcherFactory {
 public:
  virtual ~CameraClientWatcherFactory() = default;
  // A helper for the device; throws when the device has no source stream.
  virtual std::shared_ptr<CameraClientWatcher> makeCameraHelper(std::uint32_t deviceID) = 0;
  // The display title of a process name. Any thread.
  virtual std::string applicationTitle(const std::string& processName) const = 0;
  // The distinct names of the clients. Main thread.
  virtual std::set<std::string> applicationTitles(const std::vector<CameraClient>& clients) const = 0;
};

// The camera device by its UUID.
class CameraDevices {
 public:
  virtual ~CameraDevices() = default;
  // One search.
  virtual std::optional<std::uint32_t> deviceID(const platform::foundation::Uuid& uuid) = 0;
  // `attempts` searches `interval` apart; none once the last one failed and one more interval
  // passed. Other failures are thrown.
  virtual platform::concurrency::Task<std::optional<std::uint32_t>> retrieveDeviceID(
      platform::foundation::Uuid uuid, std::int64_t attempts, platform::concurrency::Duration interval) = 0;
};

// The camera helpers of app/CameraClients: each watcher owns one CameraHelper for the device,
// is its delegate, and hands its clients on as CameraClient; the titles are the helper's.
class CameraHelperWatcherFactory final : public CameraClientWatcherFactory {
 public:
  // The clock dates the clients' connections; devices are the object system's (none: the
  // process's).
  explicit CameraHelperWatcherFactory(const platform::concurrency::Clock& clock = platform::concurrency::systemClock(),
                                      platform::coremediaio::ObjectSystem* system = nullptr)
      : clock_(clock), system_(system) {}
  std::shared_ptr<CameraClientWatcher> makeCameraHelper(std::uint32_t deviceID) override;
  std::string applicationTitle(const std::string& processName) const override;
  // Localized names as they are; the others by process name (the helper's rules).
  std::set<std::string> applicationTitles(const std::vector<CameraClient>& clients) const override;

 private:
  const platform::concurrency::Clock& clock_;
  platform::coremediaio::ObjectSystem* system_;
};

// The CoreMediaIO devices (CMIODeviceID) of an object system (none: the process's); the search
// waits on the system clock.
class CoreMediaIOCameraDevices final : public CameraDevices {
 public:
  explicit CoreMediaIOCameraDevices(platform::coremediaio::ObjectSystem* system = nullptr) : system_(system) {}
  std::optional<std::uint32_t> deviceID(const platform::foundation::Uuid& uuid) override;
  platform::concurrency::Task<std::optional<std::uint32_t>> retrieveDeviceID(
      platform::foundation::Uuid uuid, std::int64_t attempts, platform::concurrency::Duration interval) override;

 private:
  platform::coremediaio::ObjectSystem* system_;
};
