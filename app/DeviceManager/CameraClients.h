#pragma once

// What the device manager uses of the camera's clients and of the camera device, behind two
// small interfaces of its own: a watcher of the applications that read the camera and the
// device lookup by UUID. The application's watcher is the pending form below until an adapter
// over the camera helper (app/CameraClients) is written.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Task.h"
#include "platform/foundation/Uuid.h"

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

// Called synchronously by the camera helper: on the main thread for client updates, on the
// stopping caller's executor from stop().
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
  // Reports every listed client disconnected (isLast true) and stops watching.
  virtual void stop() = 0;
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

// Until the camera helper exists: a helper that lists no client and reports nothing; the
// clients' names are their application names unchanged.
class PendingCameraClientWatcherFactory final : public CameraClientWatcherFactory {
 public:
  std::shared_ptr<CameraClientWatcher> makeCameraHelper(std::uint32_t deviceID) override;
  std::string applicationTitle(const std::string& processName) const override { return processName; }
  std::set<std::string> applicationTitles(const std::vector<CameraClient>& clients) const override;
};

// The CoreMediaIO devices of the process's object system (CMIODeviceID); the search waits on
// the system clock.
class CoreMediaIOCameraDevices final : public CameraDevices {
 public:
  std::optional<std::uint32_t> deviceID(const platform::foundation::Uuid& uuid) override;
  platform::concurrency::Task<std::optional<std::uint32_t>> retrieveDeviceID(
      platform::foundation::Uuid uuid, std::int64_t attempts, platform::concurrency::Duration interval) override;
};
