#pragma once

// The applications that read the virtual camera, and the camera extension's own log lines.
//
// CameraHelper watches one installed camera device: it follows the source stream's "scpi" (the
// process identifiers of its readers) on the main thread, keeps the list of StreamingClient, tells
// its delegate when a reader connects or disconnects (the application's own processes are listed
// but never reported), and relays the extension's "logg" lines into the application log.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "packages/CameraExtension/CameraExtensionHost/CMIOObjectID.h"
#include "packages/CameraExtension/CameraExtensionHost/LogListener.h"
#include "packages/CameraExtension/CameraExtensionHost/StreamingClientsListener.h"
#include "packages/Common/Throttle.h"
#include "platform/appkit/RunningApplication.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Task.h"
#include "platform/foundation/Uuid.h"
#include "platform/observe/Published.h"

// One application process that reads the virtual camera.
struct StreamingClient {
  // Identifiers for the page, fixed at connection.
  struct Details {
    std::string appID;
    std::string appName;

    // {"appID":"...","appName":"..."}, compact, UTF-8.
    std::string json() const;
    friend bool operator==(const Details&, const Details&) = default;
  };

  // None when the system has no application object for the process.
  std::shared_ptr<const platform::appkit::RunningApplication> application;
  // The moment of the update in which the process was first seen.
  platform::concurrency::WallTime connectionDate;
  // The client's identity.
  pid_t pid = 0;
  // New per connection.
  platform::foundation::Uuid sessionID;
  Details details;

  // Whether the application has a bundle identifier containing "app.velto.corvel".
  bool isOwnProcess() const;

  friend bool operator==(const StreamingClient& a, const StreamingClient& b);
};

class CameraHelper;

// Called synchronously on the main thread.
class CameraHelperDelegate {
 public:
  virtual ~CameraHelperDelegate() = default;
  // isFirst: no client at all (own processes included) was listed before the update.
  virtual void streamingClientConnected(CameraHelper& helper, const StreamingClient& client, bool isFirst) = 0;
  // isLast: no client at all is listed after the update (always true from stop()).
  virtual void streamingClientDisconnected(CameraHelper& helper, const StreamingClient& client, bool isLast) = 0;
};

// Held by a shared pointer (the listeners' handlers hold it weakly).
class CameraHelper : public std::enable_shared_from_this<CameraHelper> {
 public:
  static constexpr const char* kSourceStreamName = "velto.camera.extension.video.source";

  // Finds the device's source stream; throws Connector::Error::failedRetrievingSourceStreamID
  // without one. The clock dates connections and times the log throttle.
  explicit CameraHelper(CameraExtensionHost::CMIODeviceID deviceID,
                        const platform::concurrency::Clock& clock = platform::concurrency::systemClock());
  CameraHelper(const CameraHelper&) = delete;
  CameraHelper& operator=(const CameraHelper&) = delete;

  // Starts both listeners (the clients listener delivers the readers present now at once, on the
  // main thread), then records the delegate (held weakly). Throws a listener's error: when the
  // clients listener fails nothing changes; when the log listener fails the clients listener
  // stays and no delegate is recorded. Any thread.
  void start(std::shared_ptr<CameraHelperDelegate> delegate);
  // Drops the clients listener, then on the main thread reports every listed client but the own
  // processes as disconnected (isLast true), empties the list and clears the delegate; then
  // drops the log listener. Awaitable from any executor.
  platform::concurrency::Task<void> stop();

  // The current clients. Main thread.
  std::vector<StreamingClient> streamingClients() const { return streamingClients_.get(); }
  platform::observe::Publisher<std::vector<StreamingClient>> streamingClientsPublisher() const {
    return streamingClients_.publisher();
  }
  std::shared_ptr<CameraHelperDelegate> delegate() const;

  CameraExtensionHost::CMIODeviceID deviceID() const { return deviceID_; }
  CameraExtensionHost::CMIOObjectID sourceStreamID() const { return sourceStreamID_; }

  // The name to show for a process name: without " Helper (Plugin)" when it holds that, else
  // the renamed table entry that matches in any letter case, else the name. Any thread.
  static std::string applicationTitle(std::string_view processName);
  // The names of the clients' applications (their localized names, else their process names,
  // else "An application" with one error line per unresolved application). Main thread.
  static std::set<std::string> applicationTitles(const std::vector<StreamingClient>& clients);

 private:
  void update(const std::vector<std::int32_t>& pids, const std::weak_ptr<CameraHelperDelegate>& delegate);
  void relay(const std::string& line);
  static platform::concurrency::Task<void> stopOnMain(std::shared_ptr<CameraHelper> self);

  const platform::concurrency::Clock& clock_;
  CameraExtensionHost::CMIODeviceID deviceID_;
  CameraExtensionHost::CMIOObjectID sourceStreamID_;

  // Between start and stop; set and dropped by start and stop.
  std::mutex listenersMutex_;
  std::optional<CameraExtensionHost::StreamingClientsListener> streamingClientsListener_;
  std::optional<CameraExtensionHost::LogListener> logListener_;
  // Present while updates count: a start makes a new one, stop clears it on the main thread, so
  // that an update already queued for a dropped listener does nothing.
  std::shared_ptr<int> updatesToken_;

  mutable std::mutex delegateMutex_;
  std::weak_ptr<CameraHelperDelegate> delegate_;

  // On the log listener's queue only.
  Common::Throttle::StringContainingSubstring noBufferLogMessageThrottle_;

  // Written on the main thread.
  platform::observe::Published<std::vector<StreamingClient>> streamingClients_{
      platform::observe::PublishOrder::BeforeStore};
};
