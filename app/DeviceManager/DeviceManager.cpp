/*
 * Drives a virtual camera's system extension through its states and keeps the web app, the menus
 * and the event log in step with it. A new state enters through setExtensionState, which starts a
 * task that logs the change, updates the web app, publishes the shown state and then acts on it,
 * often by setting a further state. Tasks begun with start() run on the manager's own executor and
 * are counted; request manager calls hop to that object's executor, and shown state and alerts to
 * the main one. The camera helper is created on reaching the installed state, and its client
 * reports flow back here and on to the web app.
 */
#include "app/DeviceManager/DeviceManager.h"

#include "app/Extensions/EncodableExtension.h"
#include "app/Logger/Logger.h"
#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionsExtensions.h"
#include "packages/Common/CaptureAuthorizationStatus.h"
#include "platform/appkit/Window.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"
#include "platform/systemextensions/SystemExtensions.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace {

using platform::concurrency::onExecutor;
using platform::concurrency::Task;
using State = DeviceManager::ExtensionState;
using Case = DeviceManager::ExtensionState::Case;
using ExtCase = DeviceManager::ExtensionState::Case;
using UIState = DeviceManager::CameraExtensionStateProvider::State;

platform::concurrency::Executor mainExecutor() { return platform::concurrency::MainLoop::main().executor(); }

// Turns a plain function into a task that onExecutor can move to another executor. The function is
// taken by value so that it lives in the coroutine frame until the task has run.
Task<void> runHere(std::function<void()> work) {
  work();
  co_return;
}

bool isOneOf(Case value, std::initializer_list<Case> cases) {
  for (auto c : cases)
    if (c == value) return true;
  return false;
}

std::string detailsJSON(const CameraClient::Details& details) {
  boost::json::object object;
  object["appID"] = details.appID;
  object["appName"] = details.appName;
  return EncodableExtension::jsonString(boost::json::value(std::move(object)));
}

// The error's domain and code when it is a platform or system-extension error.
std::optional<std::pair<std::string, int>> platformDomainAndCode(const std::exception_ptr& error) {
  // An exception_ptr does not reveal its type, so the error is rethrown and sorted by the
  // handlers. Any type not named here falls through to nullopt.
  try {
    std::rethrow_exception(error);
  } catch (const platform::systemextensions::OSSystemExtensionError& e) {
    return std::make_pair(std::string(e.domain()), e.code());
  } catch (const Common::BaseError& e) {
    return std::make_pair(e.errorDomain(), e.errorCode());
  } catch (const Common::PlatformError& e) {
    return std::make_pair(e.domain(), e.code());
  } catch (...) {
  }
  return std::nullopt;
}

velto::CaptureDeviceState captureDeviceState(AVAuthorizationStatus status) {
  const auto raw = static_cast<std::int64_t>(status);
  // Only the raw values 0 to 3 are cast across, which relies on both enums numbering their cases
  // alike. A status of 2 becomes raw state 2, while 7 or -1 becomes notDetermined.
  const auto rawState = raw >= 0 && raw <= 3 ? static_cast<velto::CaptureDeviceRawState>(raw)
                                             : velto::CaptureDeviceRawState::notDetermined;
  return velto::CaptureDeviceState(rawState, "");
}

}  // namespace

// ---- Types ----

const platform::foundation::Uuid& DeviceManager::cameraDeviceUUID() {
  // Parsed once, on the first call, and kept for the life of the process, so the returned
  // reference stays valid. The text must remain a well-formed UUID because the parse result is
  // dereferenced unchecked.
  static const platform::foundation::Uuid uuid =
      *platform::foundation::Uuid::parse("54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD");
  return uuid;
}

const std::vector<DeviceManager::Error>& DeviceManager::Error::allCases() {
  // The one entry is a sample built with the unknown state; errors thrown at run time carry the
  // state that was actually received.
  static const std::vector<Error> all = {unexpectedCameraExtensionState(ExtensionState::unknown())};
  return all;
}

std::string DeviceManager::Error::errorMessage() const {
  return "Camera extension state is unexpected: " + state_.description() + ".";
}

// Folds the extension's states into the fewer ones shown to the user: disabled appears as
// awaitingUserApproval, since both wait on the user. Installed starts with an empty client list,
// which reportCameraClient fills in later. The return after the switch covers values outside the
// enum.
UIState UIState::of(const ExtensionState& state) {
  switch (state.stateCase()) {
    case ExtCase::unknown:
      return unknown();
    case ExtCase::notInstalled:
      return notInstalled();
    case ExtCase::awaitingUserApproval:
    case ExtCase::disabled:
      return awaitingUserApproval();
    case ExtCase::installing:
      return installing();
    case ExtCase::installed:
      return installed({});
    case ExtCase::requiresReboot:
      return requiresReboot();
    case ExtCase::needsUpdate:
      return needsUpdate();
    case ExtCase::uninstalling:
      return uninstalling();
    case ExtCase::error:
      return error(state.errorValue());
  }
  return unknown();
}

std::string UIState::description() const {
  switch (case_) {
    case Case::installed: {
      std::string text = "installed(streamClients: [";
      // The separator goes before every entry but the first: clients A and B give
      // "installed(streamClients: [A, B])", and no clients give empty brackets.
      for (std::size_t i = 0; i < streamClients_.size(); ++i) {
        if (i) text += ", ";
        text += streamClients_[i].description();
      }
      return text + "])";
    }
    case Case::error:
      return "error(" + Common::localizedDescription(error_) + ")";
    case Case::unknown:
      return "unknown";
    case Case::notInstalled:
      return "notInstalled";
    case Case::awaitingUserApproval:
      return "awaitingUserApproval";
    case Case::installing:
      return "installing";
    case Case::requiresReboot:
      return "requiresReboot";
    case Case::needsUpdate:
      return "needsUpdate";
    case Case::uninstalling:
      return "uninstalling";
  }
  return "unknown";
}

// The callers in this file reach this through the main executor, where the menus read the same
// state; new callers should keep to that.
void DeviceManager::CameraExtensionStateProvider::setState(State state) { state_.send(std::move(state)); }

// ---- Construction ----

std::shared_ptr<DeviceManager> DeviceManager::make(std::shared_ptr<WebApp::Main> webApp, Dependencies dependencies) {
  // The default is filled in before the copy below, so that the Stream Deck start and the
  // manager's services_ field use the same object.
  if (!dependencies.services) dependencies.services = std::make_shared<ApplicationDeviceManagerServices>();
  auto services = dependencies.services;
  // The local subclass gives std::make_shared a public constructor to call. The manager has to be
  // owned by a shared_ptr because start() and other methods use shared_from_this().
  struct Made : DeviceManager {
    explicit Made(Dependencies d) : DeviceManager(std::move(d)) {}
  };
  std::shared_ptr<DeviceManager> manager = std::make_shared<Made>(std::move(dependencies));
  services->startStreamDeck(std::move(webApp));
  // The helpers take their delegate from any thread.
  std::weak_ptr<CaptureDevicePermissionHelperDelegate> delegate = manager;
  // The delegates are set here and not in the constructor, because no weak pointer to the manager
  // exists until make_shared has returned.
  manager->cameraPermissionsHelper_->setDelegate(delegate);
  manager->microphonePermissionsHelper_->setDelegate(delegate);
  return manager;
}

std::shared_ptr<DeviceManager> DeviceManager::make(std::shared_ptr<WebApp::Main> webApp) {
  return make(std::move(webApp), Dependencies{});
}

// Each dependency left empty gets its production default. The fields are moved out of d one by
// one, which works because no initializer reads a field that an earlier one moved. The clock is a
// plain pointer that is not owned, so a clock passed in must outlive the manager.
DeviceManager::DeviceManager(Dependencies d)
    : stateProvider_(std::make_unique<CameraExtensionStateProvider>()),
      requestManager_(d.requestManager ? std::move(d.requestManager)
                                       : RequestManager::create(kCameraExtensionIdentifier)),
      cameraPermissionsHelper_(d.cameraPermissionsHelper ? std::move(d.cameraPermissionsHelper)
                                                         : std::make_shared<CaptureDevicePermissionHelper>(
                                                               platform::avfoundation::MediaType::video())),
      microphonePermissionsHelper_(d.microphonePermissionsHelper ? std::move(d.microphonePermissionsHelper)
                                                                 : std::make_shared<CaptureDevicePermissionHelper>(
                                                                       platform::avfoundation::MediaType::audio())),
      cameraHelpers_(d.cameraHelpers ? std::move(d.cameraHelpers)
                                     : std::make_shared<CameraHelperWatcherFactory>(
                                           d.clock ? *d.clock : platform::concurrency::systemClock())),
      cameraDevices_(d.cameraDevices ? std::move(d.cameraDevices) : std::make_shared<CoreMediaIOCameraDevices>()),
      services_(d.services ? std::move(d.services) : std::make_shared<ApplicationDeviceManagerServices>()),
      clock_(d.clock ? d.clock : &platform::concurrency::systemClock()),
      watchdogEnvironment_(std::move(d.watchdogEnvironment)) {}

DeviceManager::~DeviceManager() = default;

std::shared_ptr<DeviceManagerDelegate> DeviceManager::delegate() const { return delegate_.lock(); }

// The delegate is held weakly, so its owner must keep it alive. Once it is gone, delegate()
// returns null and a reboot request is only logged.
void DeviceManager::setDelegate(std::weak_ptr<DeviceManagerDelegate> delegate) { delegate_ = std::move(delegate); }

const State& DeviceManager::extensionState() const { return extensionState_; }

// ---- Tasks ----

template <class F>
void DeviceManager::start(F operation) {
  {
    // The task is counted before it is spawned, so waitUntilIdle cannot see zero between the call
    // to start() and the task's first step.
    std::lock_guard lock(idleMutex_);
    ++running_;
  }
  // The operation and the manager are passed as parameters, not captured: coroutine parameters are
  // kept in the frame, whereas captures would die with the lambda object. This keeps the
  // operation's own captures valid across its awaits and the manager alive until the task ends.
  platform::concurrency::spawn(
      executor(),
      [](F operation, std::shared_ptr<DeviceManager> self) -> Task<void> {
        try {
          co_await operation(self);
        } catch (...) {
          // The count has to drop on failure too, or waitUntilIdle would never finish. The
          // exception still goes on to the spawned task.
          self->taskEnded();
          throw;
        }
        self->taskEnded();
      },
      std::move(operation), shared_from_this());
}

// Waiters are taken out under the lock but called after it is released, so one that resumes at
// once can call start() or waitUntilIdle() without locking the mutex a second time. With two tasks
// running, the first to end leaves the count at 1 and the waiters in place; the second brings it
// to 0 and releases them.
void DeviceManager::taskEnded() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(idleMutex_);
    if (--running_ == 0) waiters.swap(idleWaiters_);
  }
  for (auto& waiter : waiters) waiter();
}

std::size_t DeviceManager::runningTasks() const {
  std::lock_guard lock(idleMutex_);
  return running_;
}

// Waits for the whole chain of state changes, not just the current step: a task that sets a new
// state starts the follow-up before it ends itself, so the count does not touch zero in between.
// Work spawned directly on the main executor, such as the error alert, is not counted.
Task<void> DeviceManager::waitUntilIdle() {
  platform::concurrency::Promise<> idle;
  {
    // The test and the registration share one lock. Otherwise the last task could end between them
    // and the new waiter would be left behind. The lock is released before the await below.
    std::lock_guard lock(idleMutex_);
    if (running_ == 0) co_return;
    idleWaiters_.push_back([idle]() mutable { idle.resolve(); });
  }
  co_await idle.wait();
}

Task<void> DeviceManager::publishOnMain(std::function<void(DeviceManager&)> work) {
  // The captured pointer keeps the manager alive until the work has run. The caller resumes only
  // after that, so it can read what the work wrote, as corvelVirtualCamera does with its names.
  std::function<void()> onMain = [self = shared_from_this(), work = std::move(work)] { work(*self); };
  co_await onExecutor(mainExecutor(), runHere(std::move(onMain)));
}

Task<void> DeviceManager::assignExtensionStateForTesting(ExtensionState state) {
  // Writes the field directly, so unlike setExtensionState it starts no task and triggers none of
  // the reactions to a new state.
  extensionState_ = std::move(state);
  co_return;
}

// ---- Start and stop ----

Task<void> DeviceManager::startDevices() {
  Logger().logMessage("Starting devices.", LogLevel::info);
  std::exception_ptr failure;
  try {
    // The request manager is started with this object as its delegate before its state is first
    // read. Both steps share one try block, so a failed start skips the read, leaves the extension
    // state unchanged and is only logged.
    std::weak_ptr<CameraExtensionHost::SystemExtensionRequestManagerDelegate> delegate = shared_from_this();
    co_await onExecutor(requestManager_->executor(), requestManager_->start(delegate));
    co_await updateExtensionState();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Logger().logError(failure, "Failed to start devices", LogLevel::fault);
}

Task<void> DeviceManager::updateExtensionState() {
  // Reading a state that is already current does no harm, because extensionStateDidChange returns
  // early when old and new are equal.
  auto state = co_await onExecutor(requestManager_->executor(), requestManager_->extensionState());
  setExtensionState(std::move(state));
}

Task<void> DeviceManager::stopDevices() {
  Logger().logMessage("Stopping devices.", LogLevel::info);
  co_await onExecutor(requestManager_->executor(), requestManager_->stop());
  co_await stopAndRemoveCameraHelper();
  // The helper is removed before this line because the reaction to the unknown state leaves any
  // helper running.
  setExtensionState(ExtensionState::unknown());
}

void DeviceManager::stopStreamDeckManager() {
  Logger().logMessage("Stopping Stream Deck manager.", LogLevel::info);
  services_->stopStreamDeck();
}

// ---- The state machine ----

void DeviceManager::setExtensionState(ExtensionState state) {
  // The new state is visible to callers at once, while the reaction runs later as its own task.
  // The old state travels with that task, since the field no longer holds it.
  auto oldState = std::exchange(extensionState_, std::move(state));
  start([oldState](std::shared_ptr<DeviceManager> self) -> Task<void> {
    co_await self->extensionStateDidChange(oldState);
  });
}

Task<void> DeviceManager::extensionStateDidChange(ExtensionState oldState) {
  // The state is copied because another task may change the field during the awaits below. The
  // published state and the switch thus work on the same value.
  const ExtensionState state = extensionState_;
  if (state == oldState) co_return;
  Logger().logMessage("Camera extension: " + state.description(), LogLevel::info);
  services_->logExtensionStateChange(extensionState_, oldState);
  // The web app is told before the shown state changes and before any action is taken. Errors are
  // caught inside the call, so an unreachable web app does not stop the steps that follow.
  co_await updateCorvelWithVirtualCamera();
  std::function<void(DeviceManager&)> publish = [ui = UIState::of(state)](DeviceManager& self) {
    self.stateProvider_->setState(ui);
  };
  co_await publishOnMain(std::move(publish));

  switch (state.stateCase()) {
    // A running camera helper is left in place here, unlike in the group below, so a reload does
    // not cut off its clients.
    case Case::unknown:
      Logger().logMessage("Camera extension state is unknown, which is valid while reloading.", LogLevel::info);
      break;
    case Case::notInstalled:
    case Case::awaitingUserApproval:
    case Case::disabled:
    case Case::uninstalling:
      co_await stopAndRemoveCameraHelper();
      break;
    case Case::installing:
      co_await handleInstalling();
      break;
    case Case::installed:
      co_await handleInstalled(oldState);
      break;
    case Case::requiresReboot:
      co_await handleRequiresReboot();
      break;
    // An update needs no user action to begin: activation is requested again straight away, and
    // its result becomes the next state.
    case Case::needsUpdate:
      co_await activateCameraExtension();
      break;
    case Case::error:
      Logger().logError(state.errorValue(), "Camera extension encountered error", LogLevel::error);
      break;
  }
}

Task<void> DeviceManager::handleInstalling() {
  std::optional<std::uint32_t> device;
  std::exception_ptr failure;
  try {
    auto uuid = cameraDeviceUUID();
    // Asks for 60 attempts one second apart, so the camera device has about a minute to appear. If
    // it does, the state becomes installed; if it does not, or the search throws, it becomes
    // requiresReboot.
    std::int64_t attempts = 60;
    platform::concurrency::Duration interval = std::chrono::seconds(1);
    device = co_await cameraDevices_->retrieveDeviceID(uuid, attempts, interval);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Logger().logError(failure, "Failed activating camera extension", LogLevel::info);
    setExtensionState(ExtensionState::requiresReboot());
  } else if (device) {
    Logger().logMessage("Camera extension is now available.", LogLevel::info);
    setExtensionState(ExtensionState::installed());
  } else {
    Logger().logMessage("Camera extension remains unavailable. Remediation is required to activate.", LogLevel::info);
    setExtensionState(ExtensionState::requiresReboot());
  }
}

Task<void> DeviceManager::handleInstalled(ExtensionState oldState) {
  std::exception_ptr failure;
  try {
    auto properties = co_await onExecutor(requestManager_->executor(), requestManager_->extensionProperties());
    // The installation counts as usable only when the system lists exactly one copy of the
    // extension and it was not disabled just before. No entry, or two entries such as an old and a
    // new copy, leads to requiresReboot.
    if (properties.size() != 1 || oldState.stateCase() == Case::disabled) {
      Logger().logMessage("Camera extension has been re-enabled or re-installed. Remediation is required to activate.",
                          LogLevel::info);
      setExtensionState(ExtensionState::requiresReboot());
      co_return;
    }
    auto device = cameraDevices_->deviceID(cameraDeviceUUID());
    // Without a device there is nothing to attach a helper to, so the state goes back to
    // installing. That state polls for the device and returns to installed once it is found, and
    // the next pass gets beyond this check.
    if (!device) {
      Logger().logMessage("Camera extension is unavailable, waiting for system to finish up installation.",
                          LogLevel::info);
      setExtensionState(ExtensionState::installing());
      co_return;
    }
    // A helper already present is stopped first, so that its clients hear their disconnect
    // before the new helper reports them connected.
    co_await stopAndRemoveCameraHelper();
    auto deviceID = *device;
    cameraHelper_ = co_await configureCameraHelper(deviceID);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Failures from the property query, from stopping the old helper and from creating the new one
    // all end up here and become the error state, which carries the cause along to the menu and
    // the web app.
    Logger().logError(failure, "Failed to configure camera helper", LogLevel::fault);
    setExtensionState(ExtensionState::error(failure));
  }
}

Task<void> DeviceManager::handleRequiresReboot() {
  // Runs on the main executor, where the delegate is called. The shown state is set before the
  // call, so the delegate finds requiresReboot when it looks.
  std::function<void(DeviceManager&)> ask = [](DeviceManager& self) {
    auto delegate = self.delegate_.lock();
    if (!delegate) {
      Logger().logMessage("No delegate to respond to reboot request.", LogLevel::error);
      return;
    }
    self.stateProvider_->setState(UIState::requiresReboot());
    Logger().logMessage("Requesting reboot.", LogLevel::info);
    delegate->deviceManagerRequestsReboot(self);
  };
  co_await publishOnMain(std::move(ask));
}

// Creates and starts the helper but does not store it; the caller assigns it to cameraHelper_. The
// helper is handed only a weak pointer, so ownership runs from the manager to the helper and not
// in a circle.
Task<std::shared_ptr<CameraClientWatcher>> DeviceManager::configureCameraHelper(std::uint32_t deviceID) {
  Logger().logMessage("Configuring camera helper.", LogLevel::info);
  auto helper = cameraHelpers_->makeCameraHelper(deviceID);
  std::weak_ptr<CameraClientsDelegate> delegate = shared_from_this();
  helper->start(delegate);
  co_return helper;
}

Task<void> DeviceManager::stopAndRemoveCameraHelper() {
  if (!cameraHelper_) co_return;
  Logger().logMessage("Stopping camera helper", LogLevel::info);
  // The field is emptied before the await, so another task that gets here while the helper is
  // stopping finds none and returns instead of stopping it twice. The local pointer keeps the
  // helper alive until stop() has finished.
  auto helper = std::move(cameraHelper_);
  cameraHelper_.reset();
  co_await helper->stop();
}

// ---- The activation watchdog ----

Task<void> DeviceManager::configureNotificationWatchdog() {
  // The manager owns the watchdog and the watchdog owns this handler, so a strong pointer here
  // would keep both alive forever. A verdict that arrives after the manager is gone is dropped.
  std::weak_ptr<DeviceManager> weak = shared_from_this();
  Common::NotificationWatchdog::Handler handler = [weak](Common::Result<bool> result) {
    auto self = weak.lock();
    if (!self) return;
    self->watchdogVerdict(std::move(result));
  };
  platform::foundation::NotificationName name(platform::appkit::NSWindowDidResignKeyNotification);
  // A window losing key status within one second is taken as the sign that the system has
  // presented its approval UI. If that does not happen, the verdict is false and System Settings
  // is opened instead.
  platform::concurrency::Duration timeout = std::chrono::seconds(1);
  Common::NotificationWatchdog::Environment environment =
      watchdogEnvironment_.value_or(Common::NotificationWatchdog::Environment{});
  notificationWatchdog_ =
      co_await Common::NotificationWatchdog::make(std::move(name), timeout, std::move(handler), std::move(environment));
}

// Handles three outcomes: a failure is logged, false starts the task that may open System
// Settings, and true needs no action because the system has shown its UI.
void DeviceManager::watchdogVerdict(Common::Result<bool> result) {
  if (result.isFailure()) {
    Logger().logError(result.error(), "Failed observing key window resignation", LogLevel::error);
  } else if (!result.get()) {
    Logger().logMessage("Activation request was not honored by the system by presenting a UI.", LogLevel::info);
    start([](std::shared_ptr<DeviceManager> self) { return self->openApprovalSettingsUnlessActive(); });
  }
  // The watchdog is removed in a separate task because this method is called from its handler; a
  // reset here could destroy the handler while it is still running.
  start([](std::shared_ptr<DeviceManager> self) { return self->removeNotificationWatchdog(); });
}

Task<void> DeviceManager::openApprovalSettingsUnlessActive() {
  // The state is checked when this task runs, because the activation request may have succeeded
  // since the watchdog was set up. The states not listed, such as awaitingUserApproval, disabled
  // and error, go on to open the settings page.
  if (isOneOf(extensionState_.stateCase(),
              {Case::installing, Case::installed, Case::requiresReboot, Case::needsUpdate})) {
    Logger().logMessage("Skipping opening System Settings because camera extension is already active.", LogLevel::info);
    co_return;
  }
  Logger().logMessage("Opening System Settings to allow manual activation of the camera extension.", LogLevel::info);
  services_->openURL(CameraExtensionHost::Constants::systemPreferencesApprovalURL().string());
}

Task<void> DeviceManager::removeNotificationWatchdog() {
  notificationWatchdog_.reset();
  co_return;
}

// ---- Permissions and the system report ----

Task<void> DeviceManager::requestCaptureDevicePermissions() {
  Logger().logMessage("Requesting capture device permissions.", LogLevel::info);
  struct Step {
    std::shared_ptr<CaptureDevicePermissionHelper> helper;
    const char* failure;
  };
  const Step steps[] = {{cameraPermissionsHelper_, "Failed to request camera capture permission"},
                        {microphonePermissionsHelper_, "Failed to request microphone capture permission"}};
  // The helpers are handled one after the other, so the microphone is asked about only once the
  // camera request has completed. A failure is logged and the loop goes on, so one device cannot
  // block the other.
  for (const auto& step : steps) {
    std::exception_ptr failure;
    try {
      auto helper = step.helper;
      auto status = co_await onExecutor(helper->executor(), helper->authorizationStatus());
      // Only an undecided permission is requested; once the user has granted or denied it, the
      // stored answer stands.
      if (status == AVAuthorizationStatus::notDetermined)
        co_await onExecutor(helper->executor(), helper->requestAuthorization());
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) Logger().logError(failure, step.failure, LogLevel::error);
  }
}

Task<DeviceManager::Info> DeviceManager::info() {
  Info info;
  // The extension state is recorded before the awaits, so it describes the moment of the call,
  // while the two permission statuses are read afterwards, camera first.
  info.cameraExtensionState = extensionState_.description();
  auto camera = cameraPermissionsHelper_;
  auto microphone = microphonePermissionsHelper_;
  const AVAuthorizationStatus cameraStatus = co_await onExecutor(camera->executor(), camera->authorizationStatus());
  const AVAuthorizationStatus microphoneStatus =
      co_await onExecutor(microphone->executor(), microphone->authorizationStatus());
  info.cameraAuthorization = Common::description(static_cast<Common::AVAuthorizationStatus>(cameraStatus));
  info.microphoneAuthorization = Common::description(static_cast<Common::AVAuthorizationStatus>(microphoneStatus));
  co_return info;
}

// ---- Activation and deactivation ----

Task<void> DeviceManager::activateCameraExtension() {
  Logger().logMessage("Activating camera extension", LogLevel::info);
  services_->logEvent("virtual_camera_installation_attempted");
  // The watchdog must be watching before the request goes out, or it could miss the window change
  // that the request causes. It is needed only in the two states where the user's approval is
  // outstanding.
  if (isOneOf(extensionState_.stateCase(), {Case::awaitingUserApproval, Case::disabled}))
    co_await configureNotificationWatchdog();
  std::exception_ptr failure;
  try {
    auto result = co_await onExecutor(requestManager_->executor(), requestManager_->requestActivation());
    // These three results make no sense after an activation request, so they are turned into an
    // error. A result that is itself an error is unwrapped below, so that activationFailed reports
    // the original cause.
    if (isOneOf(result.stateCase(), {Case::unknown, Case::uninstalling, Case::notInstalled}))
      throw Error::unexpectedCameraExtensionState(result);
    if (result.stateCase() == Case::error) std::rethrow_exception(result.errorValue());
    // When the result equals the current state, nothing further happens. An activation started
    // from needsUpdate that returns needsUpdate therefore does not start another one.
    setExtensionState(std::move(result));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) activationFailed(failure, true);
}

Task<void> DeviceManager::deactivateCameraExtension() {
  Logger().logMessage("Deactivating camera extension", LogLevel::info);
  std::exception_ptr failure;
  try {
    auto result = co_await onExecutor(requestManager_->executor(), requestManager_->requestDeactivation());
    // The error case is tested before the check for expected states, otherwise its cause would be
    // hidden behind an unexpected-state error. Only notInstalled and uninstalling count as
    // success.
    if (result.stateCase() == Case::error) std::rethrow_exception(result.errorValue());
    if (!isOneOf(result.stateCase(), {Case::notInstalled, Case::uninstalling}))
      throw Error::unexpectedCameraExtensionState(result);
    setExtensionState(std::move(result));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const auto domainAndCode = platformDomainAndCode(failure);
  // A user who declines to authorize the removal has cancelled it, so there is no alert and the
  // extension state stays as it was. The domain is compared along with the code because the same
  // number can mean something else in another domain.
  if (domainAndCode && domainAndCode->first == platform::systemextensions::OSSystemExtensionError::kDomain &&
      domainAndCode->second ==
          static_cast<int>(platform::systemextensions::OSSystemExtensionErrorCode::authorizationRequired)) {
    Logger().logMessage("Deactivation canceled due to missing authorization by user.", LogLevel::info);
    co_return;
  }
  activationFailed(failure, false);
}

void DeviceManager::activationFailed(std::exception_ptr error, bool activation) {
  Logger().logMessage(std::string(activation ? "Activation" : "Deactivation") +
                          " failed with error: " + Common::localizedDescription(error),
                      LogLevel::error);
  std::string event = activation ? "virtual_camera_installation_failed" : "virtual_camera_deinstallation_failed";
  // Alerts belong on the main executor, so this part is spawned there and not awaited. It holds
  // the services and not the manager, so an alert that is still pending does not keep the manager
  // alive.
  platform::concurrency::spawn(
      mainExecutor(),
      [](std::shared_ptr<DeviceManagerServices> services, std::string event, std::exception_ptr error) -> Task<void> {
        services->logErrorEvent(event, error);
        services->showErrorAlert(error);
        co_return;
      },
      services_, std::move(event), error);
  setExtensionState(ExtensionState::error(error));
}

// ---- Menu titles ----

namespace {

// The activation and deactivation titles of a shown state; none: hidden.
std::pair<std::optional<std::string>, std::optional<std::string>> menuTitles(UIState::Case state) {
  using C = UIState::Case;
  const std::string install = "Install velto Camera\u2026";
  const std::string uninstall = "Uninstall velto Camera\u2026";
  // The first title is for activation and the second for deactivation. For requiresReboot both are
  // shown, with the first one asking for the reboot; for unknown both are hidden; after an error
  // only a new installation is offered.
  switch (state) {
    case C::installed:
      return {std::nullopt, uninstall};
    case C::error:
    case C::notInstalled:
    case C::uninstalling:
      return {install, std::nullopt};
    case C::unknown:
      return {std::nullopt, std::nullopt};
    case C::awaitingUserApproval:
      return {"Approve velto Camera\u2026", uninstall};
    case C::installing:
      return {std::nullopt, uninstall};
    case C::requiresReboot:
      return {"Reboot to use velto Camera\u2026", uninstall};
    case C::needsUpdate:
      return {"Update velto Camera\u2026", uninstall};
  }
  return {std::nullopt, std::nullopt};
}

// Without a title the item is hidden and keeps its previous text. The result tells the caller
// whether the item is shown.
bool applyTitle(platform::appkit::MenuItem& item, const std::optional<std::string>& title) {
  if (title) item.setTitle(*title);
  item.setHidden(!title);
  return title.has_value();
}

}  // namespace

// Reads the shown state and not extensionState_, which is changed by tasks on the manager's
// executor. A disabled extension therefore gets the approval title, as UIState::of has already
// folded it into awaitingUserApproval.
bool DeviceManager::updateCameraExtensionActivationMenuItem(platform::appkit::MenuItem& item) const {
  return applyTitle(item, menuTitles(stateProvider_->state().stateCase()).first);
}

bool DeviceManager::updateCameraExtensionDeactivationMenuItem(platform::appkit::MenuItem& item) const {
  return applyTitle(item, menuTitles(stateProvider_->state().stateCase()).second);
}

// ---- The request manager's callbacks ----

Task<void> DeviceManager::updateExtensionStateLogged() {
  std::exception_ptr failure;
  try {
    // Errors are caught here because this runs as a task of its own with no caller to handle them.
    // The extension state then keeps its last value.
    co_await updateExtensionState();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Logger().logError(failure, "System extension state update failed", LogLevel::fault);
}

// The state passed in is ignored and the current one is fetched from the request manager, so a
// notification that is handled late still leads to the latest state.
void DeviceManager::systemExtensionRequestManagerDidUpdateExtensionState(RequestManager&, const ExtensionState&) {
  start([](std::shared_ptr<DeviceManager> self) { return self->updateExtensionStateLogged(); });
}

void DeviceManager::systemExtensionRequestManagerDidFailWithError(RequestManager&, std::exception_ptr error) {
  // Rethrowing reveals whether this is the one non-critical case, which is logged at a lower
  // level. Other request manager errors and foreign exception types reach the fault log at the
  // end. The extension state is not changed in either case.
  try {
    std::rethrow_exception(error);
  } catch (const RequestManager::Error& e) {
    if (e.errorCase() == RequestManager::Error::Case::failedWithNonCriticalInconsistentRequestUpdate) {
      Logger().logError(e, "System extension request manager failed with non-critical error", LogLevel::error,
                        LoggerTargets(14));
      return;
    }
  } catch (...) {
  }
  Logger().logError(error, "System extension request manager failed with error", LogLevel::fault);
}

void DeviceManager::systemExtensionRequestManagerReplacesExtension(
    RequestManager&, const CameraExtensionHost::OSSystemExtensionProperties& existing,
    const CameraExtensionHost::OSSystemExtensionProperties& extension) {
  Logger().logMessage("Replacing extension " + CameraExtensionHost::versionDescription(existing) + " with " +
                          CameraExtensionHost::versionDescription(extension),
                      LogLevel::info);
}

// ---- The page's records ----

Task<velto::VirtualCamera> DeviceManager::corvelVirtualCamera() {
  using Raw = velto::VirtualCameraRawState;
  const ExtensionState state = extensionState_;
  // This value stands unless a case below replaces it. It is what the error state reports along
  // with its message, and what the unknown state reports with an empty one.
  Raw raw = Raw::error;
  std::string message;
  switch (state.stateCase()) {
    case Case::installing:
      raw = Raw::installing;
      break;
    case Case::installed:
      raw = Raw::installed;
      break;
    case Case::requiresReboot:
      raw = Raw::needsReboot;
      break;
    default:
      // Outside the Applications folder the location outranks the remaining states: notInstalled,
      // and even error, is reported as notInstallable with this message. Installing, installed and
      // requiresReboot were handled above and are reported whatever the location.
      if (!services_->locatedInApplicationsFolder()) {
        raw = Raw::notInstallable;
        message = "App bundle is not located in Applications folder.";
        break;
      }
      switch (state.stateCase()) {
        case Case::notInstalled:
          raw = Raw::notInstalled;
          break;
        case Case::awaitingUserApproval:
        case Case::disabled:
          raw = Raw::awaitingUserApproval;
          break;
        case Case::needsUpdate:
          raw = Raw::needsUpdate;
          break;
        case Case::uninstalling:
          raw = Raw::uninstalling;
          break;
        case Case::error:
          message = Common::localizedDescription(state.errorValue());
          break;
        default:
          break;
      }
  }
  velto::VirtualCamera camera;
  camera.state = velto::VirtualCameraState(raw, message);
  if (cameraHelper_) {
    // The clients are read here, but their titles are looked up on the main executor. The shared
    // vector carries the names back, and it is complete when the await returns. The helper field
    // is not used after that await, since another task may have cleared it by then.
    auto clients = cameraHelper_->streamingClients();
    auto names = std::make_shared<std::vector<std::string>>();
    std::function<void(DeviceManager&)> name = [clients, names](DeviceManager& self) {
      for (const auto& title : self.cameraHelpers_->applicationTitles(clients))
        names->push_back(self.cameraHelpers_->applicationTitle(title));
    };
    co_await publishOnMain(std::move(name));
    camera.clients = *names;
  }
  co_return camera;
}

Task<void> DeviceManager::updateCorvelWithVirtualCamera() {
  Logger().logMessage("Updating web app with virtual camera info.", LogLevel::info);
  std::exception_ptr failure;
  try {
    // The record is built from the current extension state and helper, and a failure in building
    // or sending it is logged without reaching the caller.
    auto camera = co_await corvelVirtualCamera();
    services_->updateVirtualCamera(std::move(camera));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) Logger().logError(failure, "Failed to update corvel with virtual camera", LogLevel::error);
}

Task<velto::AppCapabilities> DeviceManager::corvelAppCapabilities() {
  auto camera = cameraPermissionsHelper_;
  auto microphone = microphonePermissionsHelper_;
  velto::AppCapabilities capabilities;
  capabilities.camera.authorization =
      captureDeviceState(co_await onExecutor(camera->executor(), camera->authorizationStatus()));
  capabilities.microphone.authorization =
      captureDeviceState(co_await onExecutor(microphone->executor(), microphone->authorizationStatus()));
  capabilities.hardwareInfo = services_->hardwareInfo();
  // These two flags are fixed and do not depend on the hardware or the permissions read above.
  capabilities.nativeSeg = true;
  capabilities.supportsWebMiniRemote = true;
  co_return capabilities;
}

Task<void> DeviceManager::updateCorvelWithAppCapabilities() {
  Logger().logMessage("Updating web app with app capabilities.", LogLevel::info);
  auto capabilities = co_await corvelAppCapabilities();
  services_->updateAppCapabilities(std::move(capabilities));
}

void DeviceManager::authorizationStatusChanged(AVAuthorizationStatus fromStatus, AVAuthorizationStatus toStatus,
                                               CaptureDevicePermissionHelper& helper) {
  const auto mediaType = helper.mediaType();
  std::string device;
  if (mediaType == platform::avfoundation::MediaType::video()) {
    device = "camera";
  } else if (mediaType == platform::avfoundation::MediaType::audio()) {
    device = "microphone";
  } else {
    Logger().logMessage("Unexpected media type: " + mediaType.rawValue, LogLevel::error);
    return;
  }
  // Only the user's first decision counts. Going from notDetermined to denied for the camera logs
  // camera_permission_denied, while a later switch from denied to authorized returns here. A first
  // change to some other status logs no event but still refreshes the web app's capabilities.
  if (fromStatus != AVAuthorizationStatus::notDetermined) return;
  if (toStatus == AVAuthorizationStatus::denied) services_->logEvent(device + "_permission_denied");
  if (toStatus == AVAuthorizationStatus::authorized) services_->logEvent(device + "_permission_authorized");
  start([](std::shared_ptr<DeviceManager> self) { return self->updateCorvelWithAppCapabilities(); });
}

// ---- Camera clients ----

void DeviceManager::streamingClientConnected(CameraClientWatcher& helper, const CameraClient& client, bool isFirst) {
  Logger().logMessage(client.details.appName + " connected as " + (isFirst ? "first" : "a") + " virtual camera client.",
                      LogLevel::info);
  reportCameraClient(helper, client, true, isFirst);
}

void DeviceManager::streamingClientDisconnected(CameraClientWatcher& helper, const CameraClient& client, bool isLast) {
  Logger().logMessage(
      client.details.appName + " disconnected" + (isLast ? " as the last virtual camera client" : "") + ".",
      LogLevel::info);
  reportCameraClient(helper, client, false, isLast);
}

// Shared path for connects and disconnects. The flag means first client when connected is true and
// last client when it is false, and it is passed on to the web app with that meaning.
void DeviceManager::reportCameraClient(CameraClientWatcher& helper, const CameraClient& client, bool connected,
                                       bool flag) {
  // The client list is read now, as an argument, and not inside the main task, so the task shows
  // the clients as of this event and does not need the helper to stay alive.
  platform::concurrency::spawn(
      mainExecutor(),
      [](std::shared_ptr<DeviceManager> self, std::vector<CameraClient> clients) -> Task<void> {
        self->stateProvider_->setState(UIState::installed(std::move(clients)));
        co_return;
      },
      shared_from_this(), helper.streamingClients());

  std::string json;
  try {
    // If the details cannot be encoded, the method ends after logging: no message, no connection
    // event and no refresh of the virtual camera record. The shown state has been queued already
    // and still changes.
    json = detailsJSON(client.details);
  } catch (const std::exception& error) {
    Logger().logError(
        error, connected ? "Failed to send connected event to web app" : "Failed to send disconnected event to web app",
        LogLevel::fault);
    return;
  }
  services_->sendStringMessage(connected ? "camera_app_connected" : "camera_app_disconnected", json, flag);
  // When the client is this app itself, the web app still gets its message, but no connection
  // event is logged and the virtual camera record is not sent again.
  if (client.isOwnProcess()) return;

  // A client without an app ID is logged under the title derived from its app name, so the event
  // still has something to identify it by.
  const std::string bundleID =
      client.details.appID.empty() ? cameraHelpers_->applicationTitle(client.details.appName) : client.details.appID;
  if (connected) {
    services_->logCameraConnected(bundleID, client.sessionID);
  } else {
    // The duration is in seconds with fractions: a client that connected at 10:00:00 and leaves at
    // 10:01:30 is logged with 90.0.
    const std::chrono::duration<double> duration = clock_->wallNow() - client.connectionDate;
    services_->logCameraDisconnected(bundleID, client.sessionID, duration.count());
  }
  start([](std::shared_ptr<DeviceManager> self) { return self->updateCorvelWithVirtualCamera(); });
}

Task<void> DeviceManager::sendCameraDisconnectEvent() {
  // Nothing is sent while a client is still streaming. A missing helper counts as having no
  // clients, so the event does go out before the camera has been set up.
  if (cameraHelper_ && !cameraHelper_->streamingClients().empty()) co_return;
  Logger().logMessage("Sending virtual camera disconnect event to web app.", LogLevel::info);
  auto own = services_->ownClient();
  std::string json;
  try {
    json = detailsJSON(own.details);
  } catch (const std::exception& error) {
    Logger().logError(error, "Failed to send initial disconnect event to web app", LogLevel::fault);
    co_return;
  }
  // No real client is leaving here, so the app's own details fill the message, and the flag marks
  // it as the last client.
  services_->sendStringMessage("camera_app_disconnected", json, true);
}
