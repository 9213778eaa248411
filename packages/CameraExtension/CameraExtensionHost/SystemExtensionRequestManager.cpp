/*
 * Turns the callback answers of system-extension requests into results that coroutines can await.
 * Public operations hop onto the manager's executor, where requestState_ acts as a slot holding at
 * most one awaited request; the next operation waits until it is idle. Answers come in through
 * SystemDelegate, hop onto the same executor and are matched to the slot by request: a match
 * resumes the waiting caller, anything else goes to the weakly held delegate. Between start() and
 * stop() the manager also reports changes made outside its own requests, through the workspace
 * observer or, on older systems, by comparing the state read when the application resigns active
 * with the one read when it becomes active again.
 */
#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionRequestManager.h"

#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionsExtensions.h"
#include "platform/appkit/Application.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"
#include "platform/concurrency/Timer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"

#include <chrono>

namespace CameraExtensionHost {

namespace se = platform::systemextensions;
using platform::concurrency::onExecutor;
using platform::concurrency::spawn;
using platform::concurrency::Task;
using ExtensionState = SystemExtensionRequestManager::ExtensionState;
using Error = SystemExtensionRequestManager::Error;

namespace {

// The first version whose system-extension workspace reports later changes.
constexpr platform::foundation::OperatingSystemVersion kWorkspaceObserverVersion{15, 1, 0};

// startHere() and stopHere() both branch on this and have to agree, or stop would leave the other
// kind of observation in place. The system version cannot change while the process runs, so asking
// twice is enough.
bool hasWorkspaceObserver() {
  return platform::foundation::ProcessInfo::isOperatingSystemAtLeastVersion(kWorkspaceObserverVersion);
}

}  // namespace

// The application-activation observations of systems before 15.1; used on the main thread only.
struct SystemExtensionRequestManager::ActivationObservations {
  platform::observe::SubscriptionSet subscriptions;
};

std::shared_ptr<SystemExtensionRequestManager> SystemExtensionRequestManager::create(
    std::string systemExtensionIdentifier, platform::concurrency::Clock& clock) {
  // Construction takes two steps because no shared_ptr owns the manager inside its constructor, so
  // the request delegate can only be given it afterwards. The delegate locks its reference for
  // each answer and so does not keep the manager alive.
  std::shared_ptr<SystemExtensionRequestManager> manager(
      new SystemExtensionRequestManager(std::move(systemExtensionIdentifier), clock));
  manager->requestDelegate_->setManager(manager);
  return manager;
}

// Members are initialized in declaration order, whatever the order written here. identifier_
// therefore has to stay declared before requestDelegate_, which copies it.
SystemExtensionRequestManager::SystemExtensionRequestManager(std::string identifier,
                                                             platform::concurrency::Clock& clock)
    : clock_(clock),
      identifier_(std::move(identifier)),
      requestDelegate_(std::make_shared<SystemDelegate>(identifier_)),
      activationObservations_(std::make_shared<ActivationObservations>()) {}

SystemExtensionRequestManager::~SystemExtensionRequestManager() = default;

// Public operations: each hops onto the manager and keeps it alive for its run.

Task<ExtensionState> SystemExtensionRequestManager::extensionState() {
  // The manager is passed as a parameter, not captured: a coroutine copies its parameters into its
  // frame, while captures stay in the lambda object and die with it. The functions ending in Here
  // do the work and assert that they run on the executor.
  co_return co_await onExecutor(executor(),
                                [](std::shared_ptr<SystemExtensionRequestManager> self) -> Task<ExtensionState> {
                                  co_return co_await self->extensionStateHere();
                                }(shared_from_this()));
}

Task<std::vector<OSSystemExtensionProperties>> SystemExtensionRequestManager::extensionProperties() {
  co_return co_await onExecutor(
      executor(),
      [](std::shared_ptr<SystemExtensionRequestManager> self) -> Task<std::vector<OSSystemExtensionProperties>> {
        co_return co_await self->extensionPropertiesHere();
      }(shared_from_this()));
}

Task<void> SystemExtensionRequestManager::start(std::weak_ptr<SystemExtensionRequestManagerDelegate> delegate) {
  co_await onExecutor(executor(),
                      [](std::shared_ptr<SystemExtensionRequestManager> self,
                         std::weak_ptr<SystemExtensionRequestManagerDelegate> delegate) -> Task<void> {
                        co_await self->startHere(std::move(delegate));
                      }(shared_from_this(), std::move(delegate)));
}

Task<void> SystemExtensionRequestManager::stop() {
  co_await onExecutor(executor(), [](std::shared_ptr<SystemExtensionRequestManager> self) -> Task<void> {
    co_await self->stopHere();
  }(shared_from_this()));
}

Task<ExtensionState> SystemExtensionRequestManager::requestActivation() {
  co_return co_await onExecutor(executor(),
                                [](std::shared_ptr<SystemExtensionRequestManager> self) -> Task<ExtensionState> {
                                  co_return co_await self->requestActivationHere();
                                }(shared_from_this()));
}

Task<ExtensionState> SystemExtensionRequestManager::requestDeactivation() {
  co_return co_await onExecutor(executor(),
                                [](std::shared_ptr<SystemExtensionRequestManager> self) -> Task<ExtensionState> {
                                  co_return co_await self->requestDeactivationHere();
                                }(shared_from_this()));
}

// The slot and the submissions.

Task<void> SystemExtensionRequestManager::waitForIdleRequestState() {
  executor_.assertCurrent();
  // Polls once per millisecond of clock_ and gives up the executor during each sleep, which lets
  // the answer that frees the slot be handled. Nothing here orders several waiters. Code that
  // itself holds the slot must not call this, as it would wait for itself.
  while (!std::holds_alternative<Idle>(requestState_)) {
    co_await platform::concurrency::sleepFor(clock_, std::chrono::milliseconds(1));
  }
}

Task<ExtensionState> SystemExtensionRequestManager::submitRequest(Request request, RequestType type) {
  executor_.assertCurrent();
  co_await waitForIdleRequestState();
  // Taking the slot and handing the request on is one step: no answer is handled in between.
  platform::concurrency::Promise<ExtensionState> continuation;
  // The slot gets a copy of the promise. Answers settle that copy while this coroutine awaits the
  // local one, so both have to share one state.
  requestState_ = Requesting{request, type, continuation};
  se::OSSystemExtensionManager::sharedManager().submitRequest(request);
  ExtensionState state = co_await continuation.wait();
  // The slot is freed before either throw below, so a failed request does not block the next one.
  // No try block is needed around the wait, because answers to a Requesting slot only resolve it:
  // a failure arrives as an error state and becomes an exception here.
  requestState_ = Idle{};
  if (state.stateCase() == ExtensionState::Case::error) std::rethrow_exception(state.errorValue());
  // An unknown state is thrown too, so callers of submitRequest never receive error or unknown as
  // a return value.
  if (state.stateCase() == ExtensionState::Case::unknown) throw Error::unknownState();
  co_return state;
}

Task<std::vector<OSSystemExtensionProperties>> SystemExtensionRequestManager::submitPropertiesRequest(Request request) {
  executor_.assertCurrent();
  co_await waitForIdleRequestState();
  platform::concurrency::Promise<std::vector<OSSystemExtensionProperties>> continuation;
  requestState_ = RequestingProperties{request, continuation};
  se::OSSystemExtensionManager::sharedManager().submitRequest(request);
  std::vector<OSSystemExtensionProperties> list;
  std::exception_ptr failure;
  // Unlike the promise in submitRequest, this one can be rejected. The exception is kept until the
  // slot is idle again; letting it escape here would leave the slot taken and every later
  // operation waiting.
  try {
    list = co_await continuation.wait();
  } catch (...) {
    failure = std::current_exception();
  }
  requestState_ = Idle{};
  if (failure) std::rethrow_exception(failure);
  co_return list;
}

SystemExtensionRequestManager::Request SystemExtensionRequestManager::propertiesRequest() const {
  // Each read builds a new request, since answers are told apart by comparing requests. The
  // request delegate's queue is named as the place where the answers arrive.
  auto request = se::OSSystemExtensionRequest::propertiesRequestForExtension(identifier_, requestDelegate_->queue());
  request->setDelegate(requestDelegate_);
  return request;
}

Task<ExtensionState> SystemExtensionRequestManager::extensionStateHere() {
  executor_.assertCurrent();
  // Takes the Requesting slot with the properties type, so requestFoundProperties() reduces the
  // list to a single state. A failed read throws instead of returning an error state.
  co_return co_await submitRequest(propertiesRequest(), RequestType::properties);
}

Task<std::vector<OSSystemExtensionProperties>> SystemExtensionRequestManager::extensionPropertiesHere() {
  executor_.assertCurrent();
  // Sends the same kind of request as extensionStateHere() but takes the RequestingProperties
  // slot, which hands the caller the list unreduced.
  co_return co_await submitPropertiesRequest(propertiesRequest());
}

Task<ExtensionState> SystemExtensionRequestManager::requestActivationHere() {
  executor_.assertCurrent();
  // The read takes the slot and frees it again before the activation request waits for it in turn.
  // Holding the slot across both would make the second wait endless.
  const ExtensionState current = co_await extensionStateHere();
  if (!current.allowsInstallation()) throw Error::failedWithRequestUnavailableInCurrentState(current);
  auto request = se::OSSystemExtensionRequest::activationRequestForExtension(identifier_, requestDelegate_->queue());
  request->setDelegate(requestDelegate_);
  const ExtensionState result = co_await submitRequest(request, RequestType::activation);
  // A completed activation may still leave an out-of-date or switched-off copy: read again.
  if (result == ExtensionState::installed()) co_return co_await extensionStateHere();
  // Reached with outcomes such as awaitingUserApproval or requiresReboot. Errors and unknown
  // results have already been thrown by submitRequest.
  co_return result;
}

Task<ExtensionState> SystemExtensionRequestManager::requestDeactivationHere() {
  executor_.assertCurrent();
  const ExtensionState current = co_await extensionStateHere();
  if (!current.allowsUninstallation()) throw Error::failedWithRequestUnavailableInCurrentState(current);
  auto request = se::OSSystemExtensionRequest::deactivationRequestForExtension(identifier_, requestDelegate_->queue());
  request->setDelegate(requestDelegate_);
  // A completed deactivation comes back as uninstalling, not notInstalled, and the state is not
  // read again as it is after an activation.
  co_return co_await submitRequest(request, RequestType::deactivation);
}

// Answers.

SystemExtensionRequestManager::Requesting* SystemExtensionRequestManager::trackedRequesting(const Request& request) {
  // Gives null when the slot is idle or holds the other kind of request. The returned pointer
  // points into requestState_ and is valid only until the slot is reassigned, so do not keep it
  // across a co_await.
  auto* requesting = std::get_if<Requesting>(&requestState_);
  // Once resumed, the caller no longer waits: a later answer is not its own any more.
  if (!requesting || requesting->request != request || requesting->continuation.isSettled()) return nullptr;
  return requesting;
}

SystemExtensionRequestManager::RequestingProperties* SystemExtensionRequestManager::trackedRequestingProperties(
    const Request& request) {
  auto* requesting = std::get_if<RequestingProperties>(&requestState_);
  // The settled check matters between the answer and the caller's resumption: the slot still holds
  // the request then, and a second answer must not settle the promise again.
  if (!requesting || requesting->request != request || requesting->continuation.isSettled()) return nullptr;
  return requesting;
}

void SystemExtensionRequestManager::update(const Request& request, ExtensionState state) {
  if (auto* tracked = trackedRequesting(request)) {
    tracked->continuation.resolve(std::move(state));
    return;
  }
  // With no caller waiting for this request, the delegate receives the inconsistency error and not
  // the state itself.
  tellDelegateDidFail(std::make_exception_ptr(Error::failedWithNonCriticalInconsistentRequestUpdate()));
}

void SystemExtensionRequestManager::requestActionForReplacingExtension(const Request&,
                                                                       const OSSystemExtensionProperties& existing,
                                                                       const OSSystemExtensionProperties& extension) {
  executor_.assertCurrent();
  // This only informs the delegate. The system's question has already been answered by
  // SystemDelegate, so nothing done here can change the replacement.
  if (auto delegate = delegateHere())
    delegate->systemExtensionRequestManagerReplacesExtension(*this, existing, extension);
}

void SystemExtensionRequestManager::requestNeedsUserApproval(const Request& request) {
  executor_.assertCurrent();
  // The need for approval ends the caller's wait, although the request itself is not finished. The
  // slot becomes free, and a later finish of the same request takes the untracked path in
  // requestDidFinishWithResult().
  update(request, ExtensionState::awaitingUserApproval());
}

void SystemExtensionRequestManager::requestDidFailWithError(const Request& request, std::exception_ptr error) {
  executor_.assertCurrent();
  // A failed plain properties request ends its caller with the error, which frees the slot.
  if (auto* tracked = trackedRequestingProperties(request)) {
    tracked->continuation.reject(error);
    return;
  }
  // The error travels as a state, which submitRequest rethrows to the operation that is waiting.
  update(request, ExtensionState::error(std::move(error)));
}

void SystemExtensionRequestManager::requestDidFinishWithResult(const Request& request, RequestResult result) {
  executor_.assertCurrent();
  const auto value = static_cast<long>(result);
  // A tracked request of the properties type is left out on purpose of this branch: it is answered
  // by its list, and a finish result says nothing about the extension's state.
  if (auto* tracked = trackedRequesting(request);
      tracked && (tracked->type == RequestType::activation || tracked->type == RequestType::deactivation)) {
    // Value 0 means completed and 1 means completed after a reboot. Any other value stays unknown,
    // which submitRequest turns into an exception: a result of 2 for an activation makes
    // requestActivation() throw unknownState.
    ExtensionState state = ExtensionState::unknown();
    if (value == 1) {
      state = ExtensionState::requiresReboot();
    } else if (value == 0) {
      state = tracked->type == RequestType::activation ? ExtensionState::installed() : ExtensionState::uninstalling();
    }
    tracked->continuation.resolve(std::move(state));
    return;
  }
  // Typical late answer: an activation first reports that approval is needed, so its caller
  // returns with awaitingUserApproval. When the request later finishes with 0, no one waits for
  // it, and the delegate is told installed. The type stored in the slot is gone by then, so the
  // kind is taken from the request's class.
  if (request->isKindOfClass("OSSystemExtensionActivationRequest")) {
    tellDelegateDidUpdate(value == 0 ? ExtensionState::installed() : ExtensionState::requiresReboot());
  } else if (request->isKindOfClass("OSSystemExtensionDeactivationRequest")) {
    tellDelegateDidUpdate(value == 0 ? ExtensionState::uninstalling() : ExtensionState::requiresReboot());
  } else {
    tellDelegateDidFail(std::make_exception_ptr(Error::failedWithInconsistentRequestUpdate()));
  }
}

void SystemExtensionRequestManager::requestFoundProperties(const Request& request,
                                                           const std::vector<OSSystemExtensionProperties>& list) {
  executor_.assertCurrent();
  // The kind of slot decides the form of the answer: the raw list for extensionProperties(), or
  // the state derived from it for extensionState() and the checks before a change.
  if (auto* tracked = trackedRequestingProperties(request)) {
    tracked->continuation.resolve(list);
  } else if (auto* requesting = trackedRequesting(request)) {
    requesting->continuation.resolve(state(list));
  } else {
    tellDelegateDidFail(std::make_exception_ptr(Error::failedWithInconsistentRequestUpdate()));
  }
}

ExtensionState SystemExtensionRequestManager::state(const std::vector<OSSystemExtensionProperties>& list) const {
  const auto chosen = mostRelevant(list);
  // No relevant entry, as opposed to a failed read, counts as not installed.
  if (!chosen) return ExtensionState::notInstalled();
  // The order of the tests sets the precedence. An entry that is both enabled and uninstalling
  // yields installed or needsUpdate, because the later flags are looked at only when it is not
  // enabled.
  if (chosen->isEnabled) {
    return isOlderThanSystemExtensionBundle(*chosen, identifier_) ? ExtensionState::needsUpdate()
                                                                  : ExtensionState::installed();
  }
  if (chosen->isAwaitingUserApproval) return ExtensionState::awaitingUserApproval();
  if (chosen->isUninstalling) return ExtensionState::uninstalling();
  // An entry exists but has none of the three flags set.
  return ExtensionState::disabled();
}

// The delegate.

std::shared_ptr<SystemExtensionRequestManagerDelegate> SystemExtensionRequestManager::delegateHere() const {
  executor_.assertCurrent();
  // Null before start(), after stop() and once the delegate has been destroyed. Reports made at
  // such a time are dropped without a trace.
  return delegate_.lock();
}

void SystemExtensionRequestManager::tellDelegateDidUpdate(const ExtensionState& state) {
  if (auto delegate = delegateHere()) delegate->systemExtensionRequestManagerDidUpdateExtensionState(*this, state);
}

void SystemExtensionRequestManager::tellDelegateDidFail(std::exception_ptr error) {
  if (auto delegate = delegateHere()) delegate->systemExtensionRequestManagerDidFailWithError(*this, std::move(error));
}

// Observation of changes outside the manager's requests.

Task<void> SystemExtensionRequestManager::startHere(std::weak_ptr<SystemExtensionRequestManagerDelegate> delegate) {
  executor_.assertCurrent();
  // Set before any observation begins, so the first reported change already finds its receiver.
  delegate_ = std::move(delegate);
  if (hasWorkspaceObserver()) {
    requestDelegate_->startObserving();
    co_return;
  }
  co_await onExecutor(platform::concurrency::MainLoop::main().executor(),
                      [](std::shared_ptr<SystemExtensionRequestManager> self,
                         std::shared_ptr<ActivationObservations> observations) -> Task<void> {
                        // Runs on the main thread, the only one that may touch the subscription
                        // set. The inserts add to the set without replacing earlier ones, so call
                        // stop() before starting again; otherwise each notification would trigger
                        // its check twice.
                        auto& center = platform::foundation::NotificationCenter::defaultCenter();
                        const void* application = &platform::appkit::Application::shared();
                        const auto mainQueue = platform::concurrency::MainLoop::main().executor();
                        // Each observation holds the manager until stop() removes it.
                        observations->subscriptions.insert(center.addObserver(
                            std::string(platform::appkit::NSApplicationDidResignActiveNotification), application,
                            mainQueue, [self](const platform::foundation::Notification&) {
                              spawn(
                                  self->executor(),
                                  [](std::shared_ptr<SystemExtensionRequestManager> manager) -> Task<void> {
                                    co_await manager->applicationDidResignActive();
                                  },
                                  self);
                            }));
                        observations->subscriptions.insert(center.addObserver(
                            std::string(platform::appkit::NSApplicationDidBecomeActiveNotification), application,
                            mainQueue, [self](const platform::foundation::Notification&) {
                              // The notification handler runs on the main queue, while the
                              // manager's state belongs to its executor. It therefore only spawns
                              // the check and does not wait for it.
                              spawn(
                                  self->executor(),
                                  [](std::shared_ptr<SystemExtensionRequestManager> manager) -> Task<void> {
                                    co_await manager->checkExtensionStateWhenApplicationBecomesActive();
                                  },
                                  self);
                            }));
                        co_return;
                      }(shared_from_this(), activationObservations_));
}

Task<void> SystemExtensionRequestManager::stopHere() {
  executor_.assertCurrent();
  // Dropped before the observations are removed, so a check still running finds no receiver and
  // reports nothing.
  delegate_.reset();
  // A successful read never returns unknown, so after a restart the first check on becoming active
  // always differs from this value and is reported, unless a resign stored a newer one before it.
  extensionStateWhenApplicationResignedActive_ = ExtensionState::unknown();
  if (hasWorkspaceObserver()) {
    requestDelegate_->stopObserving();
    co_return;
  }
  co_await onExecutor(platform::concurrency::MainLoop::main().executor(),
                      [](std::shared_ptr<ActivationObservations> observations) -> Task<void> {
                        // Removing the handlers also breaks a reference cycle: the manager owns
                        // the observations, and each handler owns the manager. Without stop() the
                        // manager would never be destroyed on these systems.
                        observations->subscriptions.clear();
                        co_return;
                      }(activationObservations_));
}

void SystemExtensionRequestManager::systemExtensionWillBecomeEnabled(std::string, std::string) {
  // The request delegate calls this directly, without a hop, so it must not touch the manager's
  // state itself. The two version strings are not used.
  spawn(
      executor(),
      [](std::shared_ptr<SystemExtensionRequestManager> self) -> Task<void> {
        co_await self->workspaceWillBecomeEnabled();
      },
      shared_from_this());
}

void SystemExtensionRequestManager::systemExtensionWillBecomeDisabled(std::string, std::string) {
  spawn(
      executor(),
      [](std::shared_ptr<SystemExtensionRequestManager> self) -> Task<void> {
        co_await self->workspaceWillBecomeDisabled();
      },
      shared_from_this());
}

void SystemExtensionRequestManager::systemExtensionWillBecomeInactive(std::string, std::string) {
  spawn(
      executor(),
      [](std::shared_ptr<SystemExtensionRequestManager> self) -> Task<void> {
        co_await self->workspaceWillBecomeInactive();
      },
      shared_from_this());
}

Task<void> SystemExtensionRequestManager::workspaceWillBecomeEnabled() {
  executor_.assertCurrent();
  tellDelegateDidUpdate(ExtensionState::installed());
  co_return;
}

Task<void> SystemExtensionRequestManager::workspaceWillBecomeDisabled() {
  executor_.assertCurrent();
  // A switched-off extension is reported as awaitingUserApproval, without reading the state first.
  tellDelegateDidUpdate(ExtensionState::awaitingUserApproval());
  co_return;
}

Task<void> SystemExtensionRequestManager::workspaceWillBecomeInactive() {
  executor_.assertCurrent();
  std::optional<ExtensionState> state;
  try {
    // The read waits for the slot like any other operation, so this report can come after the
    // answer to a running request.
    state = co_await extensionStateHere();
  } catch (...) {
    // Without a state the report cannot be judged, so it is dropped; the delegate is not told of
    // the failed read.
    co_return;
  }
  // Only awaitingUserApproval holds the report back. Any other state that was read, even
  // installed, leads to uninstalling below.
  if (*state == ExtensionState::awaitingUserApproval()) co_return;
  tellDelegateDidUpdate(ExtensionState::uninstalling());
}

Task<void> SystemExtensionRequestManager::applicationDidResignActive() {
  executor_.assertCurrent();
  std::optional<ExtensionState> state;
  std::exception_ptr failure;
  try {
    state = co_await extensionStateHere();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The value stored by an earlier resign stays in place, and the next check compares against
    // that.
    tellDelegateDidFail(failure);
    co_return;
  }
  extensionStateWhenApplicationResignedActive_ = *state;
}

Task<void> SystemExtensionRequestManager::checkExtensionStateWhenApplicationBecomesActive() {
  executor_.assertCurrent();
  std::optional<ExtensionState> state;
  std::exception_ptr failure;
  try {
    state = co_await extensionStateHere();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    tellDelegateDidFail(failure);
    co_return;
  }
  // Example: awaitingUserApproval was stored on resigning and the user approves the extension
  // meanwhile, so the read now gives installed and the delegate is told. Equal states stay silent.
  // The stored value is not updated here but by the next resign.
  if (!(*state == extensionStateWhenApplicationResignedActive_)) tellDelegateDidUpdate(*state);
}

// The request delegate.

SystemExtensionRequestManager::SystemDelegate::SystemDelegate(std::string systemExtensionIdentifier)
    : systemExtensionIdentifier_(std::move(systemExtensionIdentifier)), queue_(kQueueLabel) {}

void SystemExtensionRequestManager::SystemDelegate::startObserving() {
  // shared_from_this() needs this object to be owned by a shared_ptr, as the manager's constructor
  // arranges. stopObserving() passes the same object, which is how the workspace can find the
  // observer to remove.
  se::OSSystemExtensionsWorkspace::sharedWorkspace().addObserver(shared_from_this());
}

void SystemExtensionRequestManager::SystemDelegate::stopObserving() {
  se::OSSystemExtensionsWorkspace::sharedWorkspace().removeObserver(shared_from_this());
}

se::OSSystemExtensionReplacementAction
SystemExtensionRequestManager::SystemDelegate::requestActionForReplacingExtension(
    const se::OSSystemExtensionRequestRef& request, const OSSystemExtensionProperties& existing,
    const OSSystemExtensionProperties& extension) {
  // The pattern of all request callbacks below: lock the manager, then spawn onto its executor,
  // since its state may not be touched from the request queue. The arguments are taken by value
  // because the references may not outlive this call. Once the manager is gone, the answer is
  // dropped.
  if (auto manager = manager_.lock()) {
    spawn(
        manager->executor(),
        [](std::shared_ptr<SystemExtensionRequestManager> manager, se::OSSystemExtensionRequestRef request,
           OSSystemExtensionProperties existing, OSSystemExtensionProperties extension) -> Task<void> {
          manager->requestActionForReplacingExtension(request, existing, extension);
          co_return;
        },
        manager, request, existing, extension);
  }
  // The system needs its answer from this call, before the spawned task has reported anything. The
  // answer is always replace, even when the manager no longer exists.
  return se::OSSystemExtensionReplacementAction::replace;
}

void SystemExtensionRequestManager::SystemDelegate::requestNeedsUserApproval(
    const se::OSSystemExtensionRequestRef& request) {
  if (auto manager = manager_.lock()) {
    spawn(
        manager->executor(),
        [](std::shared_ptr<SystemExtensionRequestManager> manager,
           se::OSSystemExtensionRequestRef request) -> Task<void> {
          manager->requestNeedsUserApproval(request);
          co_return;
        },
        manager, request);
  }
}

void SystemExtensionRequestManager::SystemDelegate::requestDidFinishWithResult(
    const se::OSSystemExtensionRequestRef& request, se::OSSystemExtensionRequestResult result) {
  if (auto manager = manager_.lock()) {
    spawn(
        manager->executor(),
        [](std::shared_ptr<SystemExtensionRequestManager> manager, se::OSSystemExtensionRequestRef request,
           se::OSSystemExtensionRequestResult result) -> Task<void> {
          manager->requestDidFinishWithResult(request, result);
          co_return;
        },
        manager, request, result);
  }
}

void SystemExtensionRequestManager::SystemDelegate::requestDidFailWithError(
    const se::OSSystemExtensionRequestRef& request, std::exception_ptr error) {
  // The error goes through withRepairedUserInfo before the hop, so the waiting caller receives the
  // repaired error and not the one the system passed in.
  if (auto manager = manager_.lock()) {
    spawn(
        manager->executor(),
        [](std::shared_ptr<SystemExtensionRequestManager> manager, se::OSSystemExtensionRequestRef request,
           std::exception_ptr error) -> Task<void> {
          manager->requestDidFailWithError(request, error);
          co_return;
        },
        manager, request, withRepairedUserInfo(std::move(error)));
  }
}

void SystemExtensionRequestManager::SystemDelegate::requestFoundProperties(
    const se::OSSystemExtensionRequestRef& request, const std::vector<OSSystemExtensionProperties>& properties) {
  if (auto manager = manager_.lock()) {
    spawn(
        manager->executor(),
        [](std::shared_ptr<SystemExtensionRequestManager> manager, se::OSSystemExtensionRequestRef request,
           std::vector<OSSystemExtensionProperties> properties) -> Task<void> {
          manager->requestFoundProperties(request, properties);
          co_return;
        },
        manager, request, properties);
  }
}

void SystemExtensionRequestManager::SystemDelegate::systemExtensionWillBecomeEnabled(
    const se::OSSystemExtensionInfo& info) {
  // Reports about extensions with another bundle identifier are ignored. The call below needs no
  // spawn, because the manager's own method hops onto the executor.
  if (info.bundleIdentifier != systemExtensionIdentifier_) return;
  if (auto manager = manager_.lock())
    manager->systemExtensionWillBecomeEnabled(info.bundleVersion, info.bundleShortVersion);
}

void SystemExtensionRequestManager::SystemDelegate::systemExtensionWillBecomeDisabled(
    const se::OSSystemExtensionInfo& info) {
  if (info.bundleIdentifier != systemExtensionIdentifier_) return;
  if (auto manager = manager_.lock())
    manager->systemExtensionWillBecomeDisabled(info.bundleVersion, info.bundleShortVersion);
}

void SystemExtensionRequestManager::SystemDelegate::systemExtensionWillBecomeInactive(
    const se::OSSystemExtensionInfo& info) {
  if (info.bundleIdentifier != systemExtensionIdentifier_) return;
  if (auto manager = manager_.lock())
    manager->systemExtensionWillBecomeInactive(info.bundleVersion, info.bundleShortVersion);
}

}  // namespace CameraExtensionHost
