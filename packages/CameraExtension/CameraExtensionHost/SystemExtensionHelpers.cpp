/*
 * Asks the platform's system extension manager for the state of an extension and submits its
 * activation and deactivation. The status helper sends a properties request, maps the answer to a
 * State, publishes it and calls the waiting completions. The activation and deactivation helpers
 * share a template base that holds the caller's completion, answers it from the delegate callbacks
 * and then has the status helper refresh. Requests are given the main queue for their callbacks,
 * and the unsynchronized members rely on that.
 */
#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionHelpers.h"

#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionsExtensions.h"
#include "packages/Common/BaseError.h"
#include "platform/appkit/Workspace.h"
#include "platform/concurrency/MainLoop.h"

namespace CameraExtensionHost {

namespace se = platform::systemextensions;
using State = SystemExtensionStatusHelper::State;

namespace {

platform::concurrency::Executor mainQueue() { return platform::concurrency::MainLoop::main().executor(); }

// The error as the platform's error object.
Common::PlatformError platformError(const std::exception_ptr& error) {
  // Rethrowing is the way to get at the type behind an exception_ptr. Handlers are tried in order,
  // so the specific types must stay ahead of std::exception. That one uses the class name as
  // domain and code 1; anything else becomes a generic "Error".
  try {
    std::rethrow_exception(error);
  } catch (const se::OSSystemExtensionError& systemError) {
    return Common::PlatformError(std::string(systemError.domain()), systemError.code(), systemError.userInfo(),
                                 systemError.localizedDescription());
  } catch (const Common::BaseError& base) {
    return base.nsError();
  } catch (const Common::PlatformError& platform) {
    return platform;
  } catch (const std::exception& other) {
    return Common::PlatformError(Common::unqualifiedTypeName(typeid(other)), 1,
                                 {{std::string(se::NSLocalizedDescriptionKey), std::string(other.what())}},
                                 other.what());
  } catch (...) {
    return Common::PlatformError("Error", 1, {}, "unknown error");
  }
}

}  // namespace

std::string State::description() const {
  switch (case_) {
    case Case::error:
      return "Error: " + (error_ ? error_->localizedDescription() : std::string());
    case Case::unknown:
      return "Unknown";
    case Case::notInstalled:
      return "Not installed";
    case Case::installed:
      return "Installed";
    case Case::awaitingUserApproval:
      return "Awaiting user approval";
    case Case::needsUpdate:
      return "Needs update";
    case Case::uninstalling:
      return "Uninstalling";
  }
  return "Unknown";
}

// Errors are equal when domain, code and the printed user info agree, whichever exception they
// came from. finish() relies on this to avoid publishing the same failure twice. Both error states
// must hold an error object, since it is dereferenced here.
bool operator==(const State& a, const State& b) {
  if (a.case_ != b.case_) return false;
  if (a.case_ != State::Case::error) return true;
  const auto& x = *a.error_;
  const auto& y = *b.error_;
  return x.domain() == y.domain() && x.code() == y.code() &&
         Common::describeUserInfo(x.userInfo()) == Common::describeUserInfo(y.userInfo());
}

SystemExtensionStatusHelper::SystemExtensionStatusHelper(std::string identifier, FailureHandler failureHandler)
    : identifier_(std::move(identifier)),
      failureHandler_(std::move(failureHandler)),
      lastState_(platform::observe::PublishOrder::BeforeStore, State::unknown()) {}

void SystemExtensionStatusHelper::update(Completion completion) {
  // A present list means a check with waiting callers is under way, so a further call joins it:
  // update(a) followed by update(b) sends one request and answers both. A call without a
  // completion creates no list, so it does not hold back a later request.
  if (pendingCompletionHandlers_) {
    if (completion) pendingCompletionHandlers_->push_back(std::move(completion));
    return;
  }
  // Stored before the request is submitted, so that finish() finds it when the answer comes.
  if (completion) pendingCompletionHandlers_.emplace().push_back(std::move(completion));
  refresh();
}

void SystemExtensionStatusHelper::refresh() {
  auto request = se::OSSystemExtensionRequest::propertiesRequestForExtension(identifier_, mainQueue());
  // The request gets a weak reference, so this object must be owned by a shared_ptr; otherwise the
  // delegate would be empty and no answer would arrive.
  request->setDelegate(weak_from_this());
  se::OSSystemExtensionManager::sharedManager().submitRequest(request);
}

void SystemExtensionStatusHelper::finish(State state) {
  // An unchanged state is not published again, but the waiting completions below are still called.
  // The new state is stored before they run, so they see it in lastState().
  if (!(state == lastState_.get())) lastState_.set(state);
  if (!pendingCompletionHandlers_) return;
  // The list is taken out and reset before the first call. A handler may call update() again,
  // which then starts a new check instead of growing the vector being walked.
  auto handlers = std::move(*pendingCompletionHandlers_);
  pendingCompletionHandlers_.reset();
  for (const auto& handler : handlers) handler(state);
}

se::OSSystemExtensionReplacementAction SystemExtensionStatusHelper::requestActionForReplacingExtension(
    const se::OSSystemExtensionRequestRef&, const se::OSSystemExtensionProperties&,
    const se::OSSystemExtensionProperties&) {
  return se::OSSystemExtensionReplacementAction::replace;
}

// Nothing to do here or in requestDidFinishWithResult(): a status check ends through
// requestFoundProperties() or requestDidFailWithError().
void SystemExtensionStatusHelper::requestNeedsUserApproval(const se::OSSystemExtensionRequestRef&) {}

void SystemExtensionStatusHelper::requestDidFinishWithResult(const se::OSSystemExtensionRequestRef&,
                                                             se::OSSystemExtensionRequestResult) {}

void SystemExtensionStatusHelper::requestDidFailWithError(const se::OSSystemExtensionRequestRef&,
                                                          std::exception_ptr error) {
  // The failure handler gets the original exception and runs before the state changes; the state
  // stores the converted error, which can be compared.
  if (failureHandler_) failureHandler_(error);
  finish(State::error(platformError(error)));
}

void SystemExtensionStatusHelper::requestFoundProperties(const se::OSSystemExtensionRequestRef&,
                                                         const std::vector<se::OSSystemExtensionProperties>& list) {
  if (list.empty()) {
    finish(State::notInstalled());
    return;
  }
  // Dereferenced without a check because the empty list has already returned above.
  const auto chosen = *mostRelevant(list);
  // The order decides when several flags are set: an enabled copy counts as installed or
  // needsUpdate even if it is also awaiting approval or being removed.
  if (chosen.isEnabled) {
    finish(isOlderThanSystemExtensionBundle(chosen, identifier_) ? State::needsUpdate() : State::installed());
  } else if (chosen.isAwaitingUserApproval) {
    finish(State::awaitingUserApproval());
  } else if (chosen.isUninstalling) {
    finish(State::uninstalling());
  } else {
    // A switched-off copy: the state stays as it was.
    finish(lastState_.get());
  }
}

namespace detail {

// The identifier is read from the helper before the pointer is moved away. Initializers run in the
// order of the member declarations, so identifier_ must stay declared ahead of statusHelper_.
template <class Result>
SystemExtensionChangeHelper<Result>::SystemExtensionChangeHelper(
    std::shared_ptr<SystemExtensionStatusHelper> statusHelper, FailureHandler failureHandler)
    : identifier_(statusHelper->identifier()),
      statusHelper_(std::move(statusHelper)),
      failureHandler_(std::move(failureHandler)) {}

template <class Result>
void SystemExtensionChangeHelper<Result>::submit(se::OSSystemExtensionRequestRef request, Completion completion) {
  // Set before submitting, so a callback always finds it. There is room for one completion at a
  // time.
  completion_ = std::move(completion);
  se::OSSystemExtensionManager::sharedManager().submitRequest(request);
}

// Answers the caller at most once per submission. The member is emptied before the call, so the
// completion may submit a new request whose own completion is not wiped afterwards. The explicit
// null is needed because a moved-from std::function is not guaranteed to be empty.
template <class Result>
void SystemExtensionChangeHelper<Result>::complete(const Result& result) {
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) completion(result);
}

template <class Result>
se::OSSystemExtensionReplacementAction SystemExtensionChangeHelper<Result>::requestActionForReplacingExtension(
    const se::OSSystemExtensionRequestRef&, const se::OSSystemExtensionProperties&,
    const se::OSSystemExtensionProperties&) {
  return se::OSSystemExtensionReplacementAction::replace;
}

// Waiting for the user already counts as an answer. When the same request finishes or fails later,
// complete() finds no completion, and only the status refresh still has an effect.
template <class Result>
void SystemExtensionChangeHelper<Result>::requestNeedsUserApproval(const se::OSSystemExtensionRequestRef&) {
  complete(Result::awaitingUserApproval());
  statusHelper_->update();
}

template <class Result>
void SystemExtensionChangeHelper<Result>::requestDidFinishWithResult(const se::OSSystemExtensionRequestRef&,
                                                                     se::OSSystemExtensionRequestResult result) {
  // Compared as a number, so values without a branch here can be received as well: 0 completes and
  // 1 asks for a reboot.
  const auto value = static_cast<long>(result);
  if (value == 0) {
    complete(Result::completed());
  } else if (value == 1) {
    complete(Result::needsReboot());
  }
  // Any other result leaves the completion waiting.
  statusHelper_->update();
}

template <class Result>
void SystemExtensionChangeHelper<Result>::requestDidFailWithError(const se::OSSystemExtensionRequestRef&,
                                                                  std::exception_ptr error) {
  // Repaired first, so that the failure handler and the completion get the same error.
  error = withRepairedUserInfo(std::move(error));
  if (failureHandler_) failureHandler_(error);
  complete(Result::error(error));
  statusHelper_->update();
}

// The properties are ignored; the status helper makes its own request, so the state is worked out
// in one place.
template <class Result>
void SystemExtensionChangeHelper<Result>::requestFoundProperties(const se::OSSystemExtensionRequestRef&,
                                                                 const std::vector<se::OSSystemExtensionProperties>&) {
  statusHelper_->update();
}

// The member templates are defined in this source file, so other sources can link only against the
// two result types instantiated here. A further result type needs its own line.
template class SystemExtensionChangeHelper<SystemExtensionActivationResult>;
template class SystemExtensionChangeHelper<SystemExtensionDeactivationResult>;

}  // namespace detail

SystemExtensionActivationHelper::SystemExtensionActivationHelper(
    std::shared_ptr<SystemExtensionStatusHelper> statusHelper, FailureHandler failureHandler)
    : SystemExtensionChangeHelper(std::move(statusHelper), std::move(failureHandler)) {}

void SystemExtensionActivationHelper::requestActivation(Completion completion) {
  // With approval already pending, the settings page is opened instead of sending another request.
  // The completion then runs before this method returns, not later from a callback. The check uses
  // the last known state, so it is only as fresh as the latest status update.
  if (statusHelper_->lastState() == State::awaitingUserApproval()) {
    platform::appkit::Workspace::shared().open(Constants::systemPreferencesApprovalURL().string());
    didPerformSecondaryRequest_ = true;
    if (completion) completion(Result::awaitingUserApproval());
    return;
  }
  auto request = se::OSSystemExtensionRequest::activationRequestForExtension(identifier_, mainQueue());
  request->setDelegate(weak_from_this());
  submit(std::move(request), std::move(completion));
}

SystemExtensionDeactivationHelper::SystemExtensionDeactivationHelper(
    std::shared_ptr<SystemExtensionStatusHelper> statusHelper, FailureHandler failureHandler)
    : SystemExtensionChangeHelper(std::move(statusHelper), std::move(failureHandler)) {}

// Always submits a request, whatever the last known state; the completion is answered through the
// shared callbacks of the base.
void SystemExtensionDeactivationHelper::requestDeactivation(Completion completion) {
  auto request = se::OSSystemExtensionRequest::deactivationRequestForExtension(identifier_, mainQueue());
  request->setDelegate(weak_from_this());
  submit(std::move(request), std::move(completion));
}

}  // namespace CameraExtensionHost
