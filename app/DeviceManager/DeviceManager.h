#pragma once

// The application's one owner of everything about capture devices: it follows the camera
// extension's state as the request manager reports it and acts on each change (watch the
// camera's clients once the device exists, stop watching when it goes, ask for a restart,
// activate an outdated extension again), publishes the camera state for the user interface,
// reports the camera and the capture permissions to the page, activates and removes the
// extension on request, answers the system report and owns the Stream Deck bridge.
//
// A serialized object: its operations run one at a time on its executor and interleave where
// one awaits. The state provider and the delegate live on the main thread.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CapturePermissions/CaptureDevicePermissionHelper.h"
#include "app/DeviceManager/CameraClients.h"
#include "common/BridgeRecords.h"
#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionRequestManager.h"
#include "packages/Common/BaseError.h"
#include "packages/Common/NotificationWatchdog.h"
#include "packages/Common/ReflectiveEquatable.h"
#include "platform/appkit/Menu.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Task.h"
#include "platform/observe/CurrentValueSubject.h"

namespace WebApp {
class Main;
}

class DeviceManager;
class StreamDeckManager;

// The owner's side; called on the main thread.
class DeviceManagerDelegate {
 public:
  virtual ~DeviceManagerDelegate() = default;
  virtual void deviceManagerRequestsReboot(DeviceManager& manager) = 0;
};

// What the device manager tells the rest of the application: analytics, the page's records and
// messages, alerts, the Stream Deck bridge. One object; tests install a recording one.
class DeviceManagerServices {
 public:
  using ExtensionState = CameraExtensionHost::SystemExtensionRequestManager::ExtensionState;

  virtual ~DeviceManagerServices() = default;

  // Analytics, started without waiting. Any thread.
  virtual void logEvent(std::string name) = 0;
  virtual void logErrorEvent(std::string name, std::exception_ptr error) = 0;
  virtual void logExtensionStateChange(const ExtensionState& newState, const ExtensionState& oldState) = 0;
  virtual void logCameraConnected(std::string clientBundleID, platform::foundation::Uuid sessionID) = 0;
  virtual void logCameraDisconnected(std::string clientBundleID, platform::foundation::Uuid sessionID,
                                     double duration) = 0;

  // The browser host's records. Any thread.
  virtual void updateVirtualCamera(velto::VirtualCamera camera) = 0;
  virtual void updateAppCapabilities(velto::AppCapabilities capabilities) = 0;
  // A string message for the page, through the interprocess messenger. Any thread.
  virtual void sendStringMessage(std::string type, std::string value, bool isFlagged) = 0;

  // The platform's standard alert for the error, run modally. Main thread.
  virtual void showErrorAlert(std::exception_ptr error) = 0;
  // Opens an address through the shared workspace. Any thread.
  virtual void openURL(const std::string& url) = 0;

  // The Stream Deck bridge. Main thread.
  virtual void startStreamDeck(std::shared_ptr<WebApp::Main> webApp) = 0;
  virtual void stopStreamDeck() = 0;

  // This application as a camera client (for its own disconnect report).
  virtual CameraClient ownClient() = 0;
  // The machine's seven facts for the capabilities record.
  virtual velto::HardwareInfo hardwareInfo() = 0;
  // Whether the main bundle lies in the applications folder; its error is thrown.
  virtual bool locatedInApplicationsFolder() = 0;
};

// The application's services: Analytics::shared(), the browser host through the shell's host
// bridge, the shared interprocess messenger, AppKit's alert and workspace, the system report's
// machine facts, the main bundle and the Stream Deck manager (made and started once).
class ApplicationDeviceManagerServices : public DeviceManagerServices {
 public:
  void logEvent(std::string name) override;
  void logErrorEvent(std::string name, std::exception_ptr error) override;
  void logExtensionStateChange(const ExtensionState& newState, const ExtensionState& oldState) override;
  void logCameraConnected(std::string clientBundleID, platform::foundation::Uuid sessionID) override;
  void logCameraDisconnected(std::string clientBundleID, platform::foundation::Uuid sessionID,
                             double duration) override;
  void updateVirtualCamera(velto::VirtualCamera camera) override;
  void updateAppCapabilities(velto::AppCapabilities capabilities) override;
  void sendStringMessage(std::string type, std::string value, bool isFlagged) override;
  void showErrorAlert(std::exception_ptr error) override;
  void openURL(const std::string& url) override;
  void startStreamDeck(std::shared_ptr<WebApp::Main> webApp) override;
  void stopStreamDeck() override;
  CameraClient ownClient() override;
  velto::HardwareInfo hardwareInfo() override;
  bool locatedInApplicationsFolder() override;

 private:
  std::shared_ptr<StreamDeckManager> streamDeck_;  // main thread
};

class DeviceManager : public CameraExtensionHost::SystemExtensionRequestManagerDelegate,
                      public CaptureDevicePermissionHelperDelegate,
                      public CameraClientsDelegate,
                      public std::enable_shared_from_this<DeviceManager> {
 public:
  using ExtensionState = CameraExtensionHost::SystemExtensionRequestManager::ExtensionState;
  using RequestManager = CameraExtensionHost::SystemExtensionRequestManager;

  // "54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD", the device the extension publishes.
  static const platform::foundation::Uuid& cameraDeviceUUID();
  static constexpr const char* kCameraExtensionIdentifier = "app.velto.corvel.extension";

  class CameraExtensionStateProvider;

  // The record the system report reads.
  struct Info {
    std::string cameraAuthorization;
    std::string microphoneAuthorization;
    std::string cameraExtensionState;
  };

  // Domain "Error", code 0.
  class Error : public Common::BaseErrorWithAssociatedValues<Error> {
   public:
    static Error unexpectedCameraExtensionState(ExtensionState state) { return Error(std::move(state)); }
    static const std::vector<Error>& allCases();
    const ExtensionState& state() const { return state_; }
    std::optional<std::string_view> caseName() const override { return "unexpectedCameraExtensionState"; }
    // "Camera extension state is unexpected: " + the state's description + ".".
    std::string errorMessage() const override;

   private:
    explicit Error(ExtensionState state) : state_(std::move(state)) {}
    ExtensionState state_;
  };

  // What the device manager is made with; what is left empty gets the application's form.
  struct Dependencies {
    std::shared_ptr<RequestManager> requestManager;
    std::shared_ptr<CaptureDevicePermissionHelper> cameraPermissionsHelper;
    std::shared_ptr<CaptureDevicePermissionHelper> microphonePermissionsHelper;
    std::shared_ptr<CameraClientWatcherFactory> cameraHelpers;
    std::shared_ptr<CameraDevices> cameraDevices;
    std::shared_ptr<DeviceManagerServices> services;
    // Times the camera clients' connections; the system clock when none.
    platform::concurrency::Clock* clock = nullptr;
    // The watchdog's environment (tests give a manual clock and their own executors).
    std::optional<Common::NotificationWatchdog::Environment> watchdogEnvironment;
  };

  // Main thread: builds the manager, starts the Stream Deck bridge for the web app and makes the
  // manager the delegate of both permission helpers (in a task, camera first).
  static std::shared_ptr<DeviceManager> make(std::shared_ptr<WebApp::Main> webApp, Dependencies dependencies);
  static std::shared_ptr<DeviceManager> make(std::shared_ptr<WebApp::Main> webApp);
  ~DeviceManager() override;

  platform::concurrency::Executor executor() const { return executor_.executor(); }
  std::shared_ptr<CaptureDevicePermissionHelper> cameraPermissionsHelper() const { return cameraPermissionsHelper_; }
  std::shared_ptr<CaptureDevicePermissionHelper> microphonePermissionsHelper() const {
    return microphonePermissionsHelper_;
  }
  const std::shared_ptr<RequestManager>& cameraExtensionRequestManager() const { return requestManager_; }
  // Names the camera's clients (the title-bar accessory's message).
  const std::shared_ptr<CameraClientWatcherFactory>& cameraClientNames() const { return cameraHelpers_; }
  // Main thread.
  CameraExtensionStateProvider& cameraExtensionStateProvider() const { return *stateProvider_; }
  std::shared_ptr<DeviceManagerDelegate> delegate() const;
  void setDelegate(std::weak_ptr<DeviceManagerDelegate> delegate);

  // ---- Operations on the device manager's executor ----

  // Starts the request manager with this as its delegate and reads the state; failures are
  // logged ("Failed to start devices").
  virtual platform::concurrency::Task<void> startDevices();
  // Stops the request manager and the camera helper; the state becomes unknown.
  virtual platform::concurrency::Task<void> stopDevices();
  // Reads the state from the request manager; its failure is thrown, the state kept.
  platform::concurrency::Task<void> updateExtensionState();
  // Asks for the camera's and then the microphone's permission where not determined yet.
  platform::concurrency::Task<void> requestCaptureDevicePermissions();
  platform::concurrency::Task<Info> info();
  // Arms the watchdog that tells whether the system showed its approval prompt.
  platform::concurrency::Task<void> configureNotificationWatchdog();
  // Activation and deactivation with their logs, analytics and alerts; never throw.
  virtual platform::concurrency::Task<void> activateCameraExtension();
  virtual platform::concurrency::Task<void> deactivateCameraExtension();
  // The page's records.
  platform::concurrency::Task<velto::VirtualCamera> corvelVirtualCamera();
  virtual platform::concurrency::Task<void> updateCorvelWithVirtualCamera();
  platform::concurrency::Task<velto::AppCapabilities> corvelAppCapabilities();
  virtual platform::concurrency::Task<void> updateCorvelWithAppCapabilities();
  // Tells the page that no application reads the camera, unless one does.
  platform::concurrency::Task<void> sendCameraDisconnectEvent();

  // The last known state (on the executor).
  const ExtensionState& extensionState() const;
  // The camera helper, while there is one (on the executor).
  const std::shared_ptr<CameraClientWatcher>& cameraHelper() const { return cameraHelper_; }
  bool hasNotificationWatchdog() const { return notificationWatchdog_ != nullptr; }

  // Main thread: stops the Stream Deck bridge.
  virtual void stopStreamDeckManager();

  // Main thread: the camera menu items' titles and visibility; true when the item is shown.
  bool updateCameraExtensionActivationMenuItem(platform::appkit::MenuItem& item) const;
  bool updateCameraExtensionDeactivationMenuItem(platform::appkit::MenuItem& item) const;

  // SystemExtensionRequestManagerDelegate
  void systemExtensionRequestManagerDidUpdateExtensionState(RequestManager& manager,
                                                            const ExtensionState& state) override;
  void systemExtensionRequestManagerDidFailWithError(RequestManager& manager, std::exception_ptr error) override;
  void systemExtensionRequestManagerReplacesExtension(
      RequestManager& manager, const CameraExtensionHost::OSSystemExtensionProperties& existing,
      const CameraExtensionHost::OSSystemExtensionProperties& extension) override;

  // CaptureDevicePermissionHelperDelegate
  void authorizationStatusChanged(AVAuthorizationStatus fromStatus, AVAuthorizationStatus toStatus,
                                  CaptureDevicePermissionHelper& helper) override;

  // CameraClientsDelegate
  void streamingClientConnected(CameraClientWatcher& helper, const CameraClient& client, bool isFirst) override;
  void streamingClientDisconnected(CameraClientWatcher& helper, const CameraClient& client, bool isLast) override;

  // Tests: assigns the state without starting the state observer (on the executor).
  platform::concurrency::Task<void> assignExtensionStateForTesting(ExtensionState state);

  // Completes once every task the manager started so far has ended (tests). Any executor.
  platform::concurrency::Task<void> waitUntilIdle();
  std::size_t runningTasks() const;

 protected:
  // Without the Stream Deck bridge and the permission helpers' delegate (make() adds them).
  explicit DeviceManager(Dependencies dependencies);

 private:
  // Every assignment starts the state observer.
  void setExtensionState(ExtensionState state);
  platform::concurrency::Task<void> extensionStateDidChange(ExtensionState oldState);
  platform::concurrency::Task<void> handleInstalling();
  platform::concurrency::Task<void> handleInstalled(ExtensionState oldState);
  platform::concurrency::Task<void> handleRequiresReboot();
  platform::concurrency::Task<std::shared_ptr<CameraClientWatcher>> configureCameraHelper(std::uint32_t deviceID);
  platform::concurrency::Task<void> stopAndRemoveCameraHelper();
  void watchdogVerdict(Common::Result<bool> result);
  platform::concurrency::Task<void> openApprovalSettingsUnlessActive();
  platform::concurrency::Task<void> removeNotificationWatchdog();
  platform::concurrency::Task<void> updateExtensionStateLogged();
  platform::concurrency::Task<void> publishOnMain(std::function<void(DeviceManager&)> work);
  void reportCameraClient(CameraClientWatcher& helper, const CameraClient& client, bool connected, bool flag);
  void activationFailed(std::exception_ptr error, bool activation);

  // Starts the operation on the executor without waiting, counted for waitUntilIdle.
  template <class F>
  void start(F operation);
  void taskEnded();

  platform::concurrency::SerialExecutor executor_;
  std::unique_ptr<CameraExtensionStateProvider> stateProvider_;
  std::weak_ptr<DeviceManagerDelegate> delegate_;  // main thread
  std::shared_ptr<CameraClientWatcher> cameraHelper_;
  std::shared_ptr<RequestManager> requestManager_;
  std::shared_ptr<CaptureDevicePermissionHelper> cameraPermissionsHelper_;
  std::shared_ptr<CaptureDevicePermissionHelper> microphonePermissionsHelper_;
  std::shared_ptr<Common::NotificationWatchdog> notificationWatchdog_;
  ExtensionState extensionState_ = ExtensionState::unknown();
  std::shared_ptr<CameraClientWatcherFactory> cameraHelpers_;
  std::shared_ptr<CameraDevices> cameraDevices_;
  std::shared_ptr<DeviceManagerServices> services_;
  platform::concurrency::Clock* clock_;
  std::optional<Common::NotificationWatchdog::Environment> watchdogEnvironment_;

  mutable std::mutex idleMutex_;
  std::size_t running_ = 0;
  std::vector<std::function<void()>> idleWaiters_;
};

// The camera state the user interface shows. Main thread.
class DeviceManager::CameraExtensionStateProvider {
 public:
  class State : public Common::ReflectiveEquatable<State> {
   public:
    enum class Case {
      installed,
      error,
      unknown,
      notInstalled,
      awaitingUserApproval,
      installing,
      requiresReboot,
      needsUpdate,
      uninstalling
    };
    static State installed(std::vector<CameraClient> streamClients) {
      State s(Case::installed);
      s.streamClients_ = std::move(streamClients);
      return s;
    }
    static State error(std::exception_ptr error) {
      State s(Case::error);
      s.error_ = std::move(error);
      return s;
    }
    static State unknown() { return State(Case::unknown); }
    static State notInstalled() { return State(Case::notInstalled); }
    static State awaitingUserApproval() { return State(Case::awaitingUserApproval); }
    static State installing() { return State(Case::installing); }
    static State requiresReboot() { return State(Case::requiresReboot); }
    static State needsUpdate() { return State(Case::needsUpdate); }
    static State uninstalling() { return State(Case::uninstalling); }
    // The user-interface state of an extension state (disabled shows as awaiting approval,
    // installed with no clients yet).
    static State of(const ExtensionState& state);

    Case stateCase() const { return case_; }
    const std::vector<CameraClient>& streamClients() const { return streamClients_; }
    const std::exception_ptr& errorValue() const { return error_; }
    // The case's name with its payload: "installed(streamClients: [...])", "error(...)".
    std::string description() const;

   private:
    explicit State(Case stateCase) : case_(stateCase) {}
    Case case_;
    std::vector<CameraClient> streamClients_;
    std::exception_ptr error_;
  };

  State state() const { return state_.value(); }
  void setState(State state);
  platform::observe::Publisher<State> statePublisher() const { return state_.publisher(); }

 private:
  platform::observe::CurrentValueSubject<State> state_{State::unknown()};
};
