#pragma once

#include "packages/Common/BaseError.h"
#include "packages/Common/ReflectiveEquatable.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/Promise.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Task.h"
#include "platform/observe/SubscriptionSet.h"
#include "platform/systemextensions/SystemExtensions.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CameraExtensionHost {

class SystemExtensionRequestManager;
using OSSystemExtensionProperties = platform::systemextensions::OSSystemExtensionProperties;

class SystemExtensionRequestManagerDelegate;

// The application's one channel to the system-extension service for one extension: reads the
// extension's state and asks the system to activate or deactivate it, turning the system's
// callback-style answers into awaited results. Answers nobody waits for and later changes go to
// the delegate. A serialized object: all its state lives on its executor; one request is in
// flight at a time and other submissions wait for the slot (polling every millisecond, without
// an upper bound: a request may wait on the user). Create with create(); call start(), then any
// reads and requests from any task, finally stop().
class SystemExtensionRequestManager : public std::enable_shared_from_this<SystemExtensionRequestManager> {
 public:
  // Where the camera extension stands. Equality is by description (so two errors are equal when
  // their localized descriptions are).
  class ExtensionState : public Common::ReflectiveEquatable<ExtensionState> {
   public:
    enum class Case {
      error,
      unknown,
      notInstalled,
      awaitingUserApproval,
      installing,
      installed,
      disabled,
      requiresReboot,
      needsUpdate,
      uninstalling,
    };

    static ExtensionState error(std::exception_ptr error);
    static ExtensionState unknown() { return ExtensionState(Case::unknown); }
    static ExtensionState notInstalled() { return ExtensionState(Case::notInstalled); }
    static ExtensionState awaitingUserApproval() { return ExtensionState(Case::awaitingUserApproval); }
    static ExtensionState installing() { return ExtensionState(Case::installing); }
    static ExtensionState installed() { return ExtensionState(Case::installed); }
    static ExtensionState disabled() { return ExtensionState(Case::disabled); }
    static ExtensionState requiresReboot() { return ExtensionState(Case::requiresReboot); }
    static ExtensionState needsUpdate() { return ExtensionState(Case::needsUpdate); }
    static ExtensionState uninstalling() { return ExtensionState(Case::uninstalling); }

    Case stateCase() const { return case_; }
    // The error of the `error` case; null for the others.
    const std::exception_ptr& errorValue() const { return error_; }

    // "Error: " + the error's localized description, "Unknown", "Not installed", "Awaiting user
    // approval", "Installing", "Installed", "Disabled", "Requires reboot", "Needs update",
    // "Uninstalling".
    std::string description() const;
    // False for installing, installed and requiresReboot.
    bool allowsInstallation() const;
    // False for notInstalled and uninstalling.
    bool allowsUninstallation() const;

   private:
    explicit ExtensionState(Case stateCase, std::exception_ptr error = nullptr)
        : case_(stateCase), error_(std::move(error)) {}
    Case case_;
    std::exception_ptr error_;
  };

  // The manager's errors: domain "Error", code = the case's position in allCases().
  class Error : public Common::BaseErrorWithAssociatedValues<Error> {
   public:
    enum class Case {
      failedWithRequestUnavailableInCurrentState,
      failedWithRequestUnavailableWhileRequestIsPending,
      failedWithInconsistentRequestUpdate,
      failedWithNonCriticalInconsistentRequestUpdate,
      unknownState,
    };

    static Error failedWithRequestUnavailableInCurrentState(ExtensionState state) {
      return Error(Case::failedWithRequestUnavailableInCurrentState, std::move(state));
    }
    static Error failedWithRequestUnavailableWhileRequestIsPending() {
      return Error(Case::failedWithRequestUnavailableWhileRequestIsPending);
    }
    static Error failedWithInconsistentRequestUpdate() { return Error(Case::failedWithInconsistentRequestUpdate); }
    static Error failedWithNonCriticalInconsistentRequestUpdate() {
      return Error(Case::failedWithNonCriticalInconsistentRequestUpdate);
    }
    static Error unknownState() { return Error(Case::unknownState); }

    // Every case once; the first with the state `unknown`.
    static const std::vector<Error>& allCases();

    Case errorCase() const { return case_; }
    // The state of failedWithRequestUnavailableInCurrentState.
    const std::optional<ExtensionState>& state() const { return state_; }

    std::optional<std::string_view> caseName() const override;
    std::string errorMessage() const override;

   private:
    explicit Error(Case errorCase, std::optional<ExtensionState> state = std::nullopt)
        : case_(errorCase), state_(std::move(state)) {}
    Case case_;
    std::optional<ExtensionState> state_;
  };

  class SystemDelegate;

  // `clock` times the wait for the slot.
  static std::shared_ptr<SystemExtensionRequestManager> create(
      std::string systemExtensionIdentifier,
      platform::concurrency::Clock& clock = platform::concurrency::systemClock());
  ~SystemExtensionRequestManager();

  platform::concurrency::Executor executor() const { return executor_.executor(); }
  const std::string& identifier() const { return identifier_; }
  // The object set as delegate of every request.
  const std::shared_ptr<SystemDelegate>& requestDelegate() const { return requestDelegate_; }

  // The state, read through a properties request. Never unknown or error: those are thrown
  // (unknownState, or the failure).
  platform::concurrency::Task<ExtensionState> extensionState();
  // The system's known copies of the extension.
  platform::concurrency::Task<std::vector<OSSystemExtensionProperties>> extensionProperties();

  // Stores the delegate (weakly) and starts following changes made outside the manager's
  // requests: the system's workspace from 15.1 on (its refusal is thrown; the delegate stays),
  // before that the application's resigning and regaining the active state.
  platform::concurrency::Task<void> start(std::weak_ptr<SystemExtensionRequestManagerDelegate> delegate);
  // Clears the delegate and the saved state and stops following changes.
  platform::concurrency::Task<void> stop();

  // Installs or updates the extension; throws failedWithRequestUnavailableInCurrentState when
  // the state read first does not allow it.
  platform::concurrency::Task<ExtensionState> requestActivation();
  // Removes the extension; throws failedWithRequestUnavailableInCurrentState when the state
  // read first does not allow it.
  platform::concurrency::Task<ExtensionState> requestDeactivation();

  // Workspace events, from any thread: each starts a task on the manager. The versions are not
  // used.
  void systemExtensionWillBecomeEnabled(std::string version, std::string shortVersion);
  void systemExtensionWillBecomeDisabled(std::string version, std::string shortVersion);
  void systemExtensionWillBecomeInactive(std::string version, std::string shortVersion);

 private:
  friend class SystemDelegate;
  using Request = platform::systemextensions::OSSystemExtensionRequestRef;
  using RequestResult = platform::systemextensions::OSSystemExtensionRequestResult;
  enum class RequestType { activation, deactivation, properties };

  // The one request the manager waits for.
  struct Requesting {
    Request request;
    RequestType type;
    platform::concurrency::Promise<ExtensionState> continuation;
  };
  struct RequestingProperties {
    Request request;
    platform::concurrency::Promise<std::vector<OSSystemExtensionProperties>> continuation;
  };
  struct Idle {};
  using RequestState = std::variant<Requesting, RequestingProperties, Idle>;

  struct ActivationObservations;

  SystemExtensionRequestManager(std::string identifier, platform::concurrency::Clock& clock);

  platform::concurrency::Task<void> waitForIdleRequestState();
  platform::concurrency::Task<ExtensionState> submitRequest(Request request, RequestType type);
  platform::concurrency::Task<std::vector<OSSystemExtensionProperties>> submitPropertiesRequest(Request request);
  Request propertiesRequest() const;

  platform::concurrency::Task<ExtensionState> extensionStateHere();
  platform::concurrency::Task<std::vector<OSSystemExtensionProperties>> extensionPropertiesHere();
  platform::concurrency::Task<void> startHere(std::weak_ptr<SystemExtensionRequestManagerDelegate> delegate);
  platform::concurrency::Task<void> stopHere();
  platform::concurrency::Task<ExtensionState> requestActivationHere();
  platform::concurrency::Task<ExtensionState> requestDeactivationHere();

  // The request delegate's entry points, each run on the manager's executor.
  void requestActionForReplacingExtension(const Request& request, const OSSystemExtensionProperties& existing,
                                          const OSSystemExtensionProperties& extension);
  void requestNeedsUserApproval(const Request& request);
  void requestDidFinishWithResult(const Request& request, RequestResult result);
  void requestDidFailWithError(const Request& request, std::exception_ptr error);
  void requestFoundProperties(const Request& request, const std::vector<OSSystemExtensionProperties>& properties);

  // The answer for the tracked request, or the delegate's failedWithNonCriticalInconsistent...
  void update(const Request& request, ExtensionState state);
  // The tracked `requesting` entry for this request while its caller was not resumed yet.
  Requesting* trackedRequesting(const Request& request);
  RequestingProperties* trackedRequestingProperties(const Request& request);
  ExtensionState state(const std::vector<OSSystemExtensionProperties>& properties) const;

  std::shared_ptr<SystemExtensionRequestManagerDelegate> delegateHere() const;
  void tellDelegateDidUpdate(const ExtensionState& state);
  void tellDelegateDidFail(std::exception_ptr error);

  platform::concurrency::Task<void> workspaceWillBecomeEnabled();
  platform::concurrency::Task<void> workspaceWillBecomeDisabled();
  platform::concurrency::Task<void> workspaceWillBecomeInactive();
  platform::concurrency::Task<void> applicationDidResignActive();
  platform::concurrency::Task<void> checkExtensionStateWhenApplicationBecomesActive();

  platform::concurrency::SerialExecutor executor_;
  platform::concurrency::Clock& clock_;
  const std::string identifier_;
  std::shared_ptr<SystemDelegate> requestDelegate_;
  std::weak_ptr<SystemExtensionRequestManagerDelegate> delegate_;
  RequestState requestState_ = Idle{};
  ExtensionState extensionStateWhenApplicationResignedActive_ = ExtensionState::unknown();
  // The application-activation observations (before 15.1), touched on the main thread only.
  std::shared_ptr<ActivationObservations> activationObservations_;
};

// What the request manager reports outside an awaited call. Called on the manager's executor;
// an implementation returns at once.
class SystemExtensionRequestManagerDelegate {
 public:
  virtual ~SystemExtensionRequestManagerDelegate() = default;
  // The manager learned a new state outside an awaited call.
  virtual void systemExtensionRequestManagerDidUpdateExtensionState(
      SystemExtensionRequestManager& manager, const SystemExtensionRequestManager::ExtensionState& state) = 0;
  // An answer did not fit the request in flight, or a background state read failed.
  virtual void systemExtensionRequestManagerDidFailWithError(SystemExtensionRequestManager& manager,
                                                             std::exception_ptr error) = 0;
  // The system is replacing the enabled copy (`existing`) by the copy being activated.
  virtual void systemExtensionRequestManagerReplacesExtension(SystemExtensionRequestManager& manager,
                                                              const OSSystemExtensionProperties& existing,
                                                              const OSSystemExtensionProperties& extension) = 0;
};

// The platform object that receives the system's answers to the manager's requests (on its
// queue "app.velto.corvel.SystemExtensionRequestDelegate") and the workspace's events, and
// hands each to the manager as a task of its own. It holds the manager weakly: once the manager
// is gone, callbacks do nothing, and a replacement question is still answered `replace`.
class SystemExtensionRequestManager::SystemDelegate
    : public platform::systemextensions::OSSystemExtensionRequestDelegate,
      public platform::systemextensions::OSSystemExtensionsWorkspaceObserver,
      public std::enable_shared_from_this<SystemExtensionRequestManager::SystemDelegate> {
 public:
  static constexpr const char* kQueueLabel = "app.velto.corvel.SystemExtensionRequestDelegate";

  explicit SystemDelegate(std::string systemExtensionIdentifier);

  const std::string& systemExtensionIdentifier() const { return systemExtensionIdentifier_; }
  platform::concurrency::Executor queue() const { return queue_.executor(); }
  void setManager(std::weak_ptr<SystemExtensionRequestManager> manager) { manager_ = std::move(manager); }

  // Registers with the system's extension workspace; throws its refusal.
  void startObserving();
  void stopObserving();

  // OSSystemExtensionRequestDelegate
  platform::systemextensions::OSSystemExtensionReplacementAction requestActionForReplacingExtension(
      const platform::systemextensions::OSSystemExtensionRequestRef& request,
      const OSSystemExtensionProperties& existing, const OSSystemExtensionProperties& extension) override;
  void requestNeedsUserApproval(const platform::systemextensions::OSSystemExtensionRequestRef& request) override;
  void requestDidFinishWithResult(const platform::systemextensions::OSSystemExtensionRequestRef& request,
                                  platform::systemextensions::OSSystemExtensionRequestResult result) override;
  void requestDidFailWithError(const platform::systemextensions::OSSystemExtensionRequestRef& request,
                               std::exception_ptr error) override;
  void requestFoundProperties(const platform::systemextensions::OSSystemExtensionRequestRef& request,
                              const std::vector<OSSystemExtensionProperties>& properties) override;

  // OSSystemExtensionsWorkspaceObserver
  void systemExtensionWillBecomeEnabled(const platform::systemextensions::OSSystemExtensionInfo& info) override;
  void systemExtensionWillBecomeDisabled(const platform::systemextensions::OSSystemExtensionInfo& info) override;
  void systemExtensionWillBecomeInactive(const platform::systemextensions::OSSystemExtensionInfo& info) override;

 private:
  std::weak_ptr<SystemExtensionRequestManager> manager_;
  std::string systemExtensionIdentifier_;
  platform::concurrency::DispatchQueue queue_;
};

}  // namespace CameraExtensionHost
