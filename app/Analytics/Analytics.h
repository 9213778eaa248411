#pragma once

// The application's one channel to the product-analytics service. Components send named
// events, optionally with properties; Analytics adds the base properties (the application,
// its release track, the page's build and the machine) and hands the event to the
// product-analytics client (AnalyticsClient.h), which queues and uploads it. It also ties
// events to the signed-in user and asks for a full flush at shutdown.
//
// A serialized object: the entry points return at once from any thread and start a task that
// runs the work on the object's executor (prepareForShutdown is awaited instead). The page's
// two values are read on the main thread, where WebApp::Main lives.

#include <any>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>

#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionRequestManager.h"
#include "platform/concurrency/Executor.h"
#include "platform/concurrency/Promise.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Task.h"
#include "platform/foundation/Uuid.h"

namespace WebApp {
class Main;
}

class AnalyticsClient;
class RecordingAnalyticsClient;

class Analytics : public std::enable_shared_from_this<Analytics> {
 public:
  using ExtensionState = CameraExtensionHost::SystemExtensionRequestManager::ExtensionState;

  // Event properties: any value; only those the client takes are sent (texts, Booleans, integers,
  // finite numbers, URLs and UUIDs), others are dropped without notice.
  using Properties = std::map<std::string, std::any, std::less<>>;

  class CameraEvent;

  // A value that describes an event.
  class AnalyticsInfo {
   public:
    virtual ~AnalyticsInfo() = default;
    virtual Properties analyticsProperties() const = 0;
  };

  // Over the given client, which stays with the object.
  explicit Analytics(std::shared_ptr<AnalyticsClient> client);
  virtual ~Analytics();
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  // The one analytics object, created on first use (any thread) over the client that the
  // settings allow (makeProductAnalyticsClient); creating it logs, once, why analytics is off
  // when it is.
  static std::shared_ptr<Analytics> shared();
  // Replaces the shared object (null: a new one from the settings on the next use).
  static void setShared(std::shared_ptr<Analytics> analytics);

  platform::concurrency::Executor executor() const { return executor_.executor(); }
  const std::shared_ptr<AnalyticsClient>& client() const { return client_; }

  // The page's mirror, source of "release_track" and "build". Any thread; set once during
  // start-up.
  std::shared_ptr<WebApp::Main> webApp() const;
  void setWebApp(std::shared_ptr<WebApp::Main> webApp);

  // ---- Entry points: any thread, return at once ----

  // The event with the base properties only.
  void logEvent(std::string name);
  // The event with the caller's properties (those not taken are dropped) and the base ones,
  // which win over a caller's entry of the same name.
  void logEvent(std::string name, const Properties& properties);
  // The event with "reason", the error's localized description.
  void logErrorEvent(std::string name, std::exception_ptr error);
  // Ties later events to the user.
  void identify(std::string userID);
  // "camera.app.connected" or "camera.app.disconnected" with the record's properties.
  void logCameraEvent(const CameraEvent& event);
  // The event, if any, that a change of the camera extension's state means.
  void logEvent(ExtensionState newState, ExtensionState previousState);

  // Awaited: asks the client for a full flush of the queued events and returns without waiting
  // for the upload (AnalyticsClient::waitUntilFlushed does).
  platform::concurrency::Task<void> prepareForShutdown();
  // Completes once the client has no upload pending or running (after prepareForShutdown: once the
  // shutdown batch is sent or has failed). Any executor; the process's exit awaits it, within its
  // bound.
  platform::concurrency::Task<void> waitForUploads();

  // The shared object's entry points.
  static void startLogErrorEvent(std::string name, std::exception_ptr error);
  static void startIdentify(std::string userID);

  // ---- The work, on the executor ----

  platform::concurrency::Task<void> isolatedLogEvent(std::string name, boost::json::object properties);
  platform::concurrency::Task<boost::json::object> baseProperties();
  platform::concurrency::Task<void> isolatedIdentify(std::string userID);
  platform::concurrency::Task<void> isolatedLogCameraEvent(std::string name, boost::json::object properties);
  platform::concurrency::Task<void> isolatedLogEvent(ExtensionState newState, ExtensionState previousState);

  // Completes once every operation started so far has ended. Any executor.
  platform::concurrency::Task<void> waitUntilIdle();

  // The properties a client takes, converted; the others dropped.
  static boost::json::object acceptedProperties(const Properties& properties);
  // The event a change of the extension's state sends: its name and whether it is an error
  // event; none for a change that sends nothing.
  struct StateEvent {
    std::string name;
    bool isErrorEvent = false;
  };
  static std::optional<StateEvent> eventForStateChange(ExtensionState::Case newState,
                                                       ExtensionState::Case previousState);

 private:
  template <class F, class... Args>
  void start(F operation, Args... args);
  void operationEnded();

  platform::concurrency::SerialExecutor executor_;
  std::shared_ptr<AnalyticsClient> client_;
  mutable std::mutex webAppMutex_;
  std::shared_ptr<WebApp::Main> webApp_;

  // On the executor: computed at the first event and kept.
  std::optional<std::string> hardwareID_;
  std::optional<std::string> corvelVersion_;

  // Operations started and not yet ended, and those waiting for none.
  std::mutex idleMutex_;
  std::size_t running_ = 0;
  std::vector<platform::concurrency::Promise<>> idleWaiters_;
};

// An application that starts or stops reading the virtual camera.
class Analytics::CameraEvent {
 public:
  struct ConnectInfo : AnalyticsInfo {
    std::string clientBundleID;
    platform::foundation::Uuid sessionID;

    ConnectInfo(std::string bundleID, platform::foundation::Uuid session)
        : clientBundleID(std::move(bundleID)), sessionID(session) {}
    // "bundle_id" and "session_id" (upper-case UUID text).
    Properties analyticsProperties() const override;
  };
  struct DisconnectInfo : AnalyticsInfo {
    std::string clientBundleID;
    platform::foundation::Uuid sessionID;
    // Seconds from the connection to the event.
    double duration = 0;

    DisconnectInfo(std::string bundleID, platform::foundation::Uuid session, double seconds)
        : clientBundleID(std::move(bundleID)), sessionID(session), duration(seconds) {}
    // "bundle_id", "session_id" and "duration" (a number).
    Properties analyticsProperties() const override;
  };

  static CameraEvent connected(ConnectInfo info) { return CameraEvent(std::move(info)); }
  static CameraEvent disconnected(DisconnectInfo info) { return CameraEvent(std::move(info)); }

  // "camera.app.connected" or "camera.app.disconnected".
  std::string name() const;
  const AnalyticsInfo& info() const;
  bool isConnected() const { return std::holds_alternative<ConnectInfo>(info_); }

 private:
  explicit CameraEvent(std::variant<ConnectInfo, DisconnectInfo> info) : info_(std::move(info)) {}
  std::variant<ConnectInfo, DisconnectInfo> info_;
};

// An Analytics over a recording client, the shared object of tests: every event it is asked
// for, with its properties, and every identification. Thread-safe reads.
class RecordingAnalytics final : public Analytics {
 public:
  struct Event {
    std::string name;
    boost::json::object properties;
  };

  RecordingAnalytics();

  std::vector<Event> events() const;
  // The event names, in the order the client took them.
  std::vector<std::string> eventNames() const;
  std::vector<std::string> identifiedUsers() const;
  // How many full flushes were asked for (prepareForShutdown).
  int shutdownPreparations() const;
  RecordingAnalyticsClient& recordingClient() const;
};
