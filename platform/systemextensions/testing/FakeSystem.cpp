/*
 * Records what is submitted and lets a test play the system's side. A request enters submitted_,
 * and unless it asks for properties also inFlight_, where it stays until finish() or fail().
 * Answers travel through deliver() to the request's queue, events through toObservers() to
 * workspaceQueue_; delegate and observers are looked up when the call runs, not when it is queued.
 * mutex_ guards the records and settings but is not held while handlers, delegates or observers
 * run, so they may call back into the fake.
 */
#include "platform/systemextensions/testing/FakeSystem.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace platform::systemextensions::testing {

FakeSystem::FakeSystem() : workspaceQueue_("app.velto.testing.FakeSystem.workspace") {}

void FakeSystem::submitRequest(const OSSystemExtensionRequestRef& request) {
  SubmitHandler handler;
  {
    std::lock_guard lock(mutex_);
    submitted_.push_back(request);
    if (request->kind() != Kind::properties) {
      inFlight_.push_back(request);
      // The peak is taken at each submission, the only place the list grows: submit A, submit B,
      // finish A, submit C gives sizes 1, 2, 1, 2 and a peak of 2.
      mostInFlight_ = std::max(mostInFlight_, inFlight_.size());
    }
    // Copied here and called after the lock is released: a handler that calls finish() locks
    // mutex_ again, which would deadlock on this non-recursive mutex.
    handler = submitHandler_;
    changed_.notify_all();
  }
  if (handler) handler(*this, request);
}

void FakeSystem::addObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer) {
  std::lock_guard lock(mutex_);
  // Thrown before the observer is stored, so a refused one gets no events.
  if (observerRefusal_) throw *observerRefusal_;
  observers_.push_back(observer);
}

void FakeSystem::removeObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer) {
  std::lock_guard lock(mutex_);
  // Drops every entry of this observer, and expired ones along the way.
  std::erase_if(observers_, [&](const auto& weak) {
    const auto held = weak.lock();
    return !held || held == observer;
  });
}

bool FakeSystem::restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
  return restartAnswer_;
}

void FakeSystem::setSubmitHandler(SubmitHandler handler) {
  std::lock_guard lock(mutex_);
  submitHandler_ = std::move(handler);
}

FakeSystem::SubmitHandler FakeSystem::answeringProperties(std::vector<OSSystemExtensionProperties> properties) {
  // The captured list is copied for each answer, so every properties request gets the full list.
  // Other kinds stay unanswered.
  return [properties = std::move(properties)](FakeSystem& system, const OSSystemExtensionRequestRef& request) {
    if (request->kind() == Kind::properties) system.foundProperties(request, properties);
  };
}

std::vector<OSSystemExtensionRequestRef> FakeSystem::submitted() const {
  std::lock_guard lock(mutex_);
  return submitted_;
}

std::vector<OSSystemExtensionRequestRef> FakeSystem::submitted(Kind kind) const {
  std::lock_guard lock(mutex_);
  std::vector<OSSystemExtensionRequestRef> ofKind;
  for (const auto& request : submitted_) {
    if (request->kind() == kind) ofKind.push_back(request);
  }
  return ofKind;
}

bool FakeSystem::waitForSubmissions(std::size_t count, std::optional<Kind> kind,
                                    std::chrono::milliseconds patience) const {
  std::unique_lock lock(mutex_);
  // Counts all submissions so far, not just those made during the wait: with two already recorded,
  // a count of 2 returns at once and a wait for the next one needs 3. False means that the
  // patience ran out first.
  return changed_.wait_for(lock, patience, [&] {
    return static_cast<std::size_t>(std::count_if(submitted_.begin(), submitted_.end(), [&](const auto& request) {
             return !kind || request->kind() == *kind;
           })) >= count;
  });
}

std::size_t FakeSystem::mostChangeRequestsInFlight() const {
  std::lock_guard lock(mutex_);
  return mostInFlight_;
}

// Does nothing for a request that is not in flight, which lets a test answer twice or answer a
// request that was never submitted.
void FakeSystem::answered(const OSSystemExtensionRequestRef& request) {
  std::lock_guard lock(mutex_);
  std::erase(inFlight_, request);
}

void FakeSystem::deliver(
    const OSSystemExtensionRequestRef& request,
    std::function<void(OSSystemExtensionRequestDelegate&, const OSSystemExtensionRequestRef&)> call) {
  // post() does not run the call inside itself, so even an answer given from the submit handler
  // reaches the delegate through its queue.
  boost::asio::post(request->queue(), [request, call = std::move(call)] {
    if (auto delegate = request->delegate()) call(*delegate, request);
  });
}

// Not a final answer: the request stays in flight.
void FakeSystem::needsUserApproval(const OSSystemExtensionRequestRef& request) {
  deliver(request, [](auto& delegate, const auto& r) { delegate.requestNeedsUserApproval(r); });
}

void FakeSystem::finish(const OSSystemExtensionRequestRef& request, long result) {
  // Taken out before the delivery: a delegate that submits its next request while handling this
  // answer would otherwise raise the peak to 2 although the requests ran one after the other.
  answered(request);
  deliver(request, [result](auto& delegate, const auto& r) {
    delegate.requestDidFinishWithResult(r, static_cast<OSSystemExtensionRequestResult>(result));
  });
}

void FakeSystem::fail(const OSSystemExtensionRequestRef& request, std::exception_ptr error) {
  answered(request);
  deliver(request, [error](auto& delegate, const auto& r) { delegate.requestDidFailWithError(r, error); });
}

void FakeSystem::foundProperties(const OSSystemExtensionRequestRef& request,
                                 std::vector<OSSystemExtensionProperties> list) {
  deliver(request,
          [list = std::move(list)](auto& delegate, const auto& r) { delegate.requestFoundProperties(r, list); });
}

std::future<std::optional<OSSystemExtensionReplacementAction>> FakeSystem::askReplacement(
    const OSSystemExtensionRequestRef& request, OSSystemExtensionProperties existing,
    OSSystemExtensionProperties extension) {
  // Shared with the posted call, which sets the value later. If the queue is destroyed without
  // running it, the future reports a broken promise instead of blocking forever.
  auto answer = std::make_shared<std::promise<std::optional<OSSystemExtensionReplacementAction>>>();
  auto future = answer->get_future();
  boost::asio::post(request->queue(),
                    [request, answer, existing = std::move(existing), extension = std::move(extension)] {
                      if (auto delegate = request->delegate()) {
                        answer->set_value(delegate->requestActionForReplacingExtension(request, existing, extension));
                      } else {
                        answer->set_value(std::nullopt);
                      }
                    });
  return future;
}

void FakeSystem::toObservers(std::function<void(OSSystemExtensionsWorkspaceObserver&)> call) {
  std::vector<std::weak_ptr<OSSystemExtensionsWorkspaceObserver>> observers;
  {
    std::lock_guard lock(mutex_);
    // The receivers are fixed at this moment: an observer added later misses the event, and one
    // removed later still gets it if it is alive when the call runs.
    observers = observers_;
  }
  workspaceQueue_.async([observers = std::move(observers), call = std::move(call)] {
    for (const auto& weak : observers) {
      if (auto observer = weak.lock()) call(*observer);
    }
  });
}

void FakeSystem::willBecomeEnabled(OSSystemExtensionInfo info) {
  toObservers([info](auto& observer) { observer.systemExtensionWillBecomeEnabled(info); });
}

void FakeSystem::willBecomeDisabled(OSSystemExtensionInfo info) {
  toObservers([info](auto& observer) { observer.systemExtensionWillBecomeDisabled(info); });
}

void FakeSystem::willBecomeInactive(OSSystemExtensionInfo info) {
  toObservers([info](auto& observer) { observer.systemExtensionWillBecomeInactive(info); });
}

// Concerns later addObserver() calls only, and lasts until it is set to none; observers already
// added stay.
void FakeSystem::refuseObservers(std::optional<OSSystemExtensionError> error) {
  std::lock_guard lock(mutex_);
  observerRefusal_ = std::move(error);
}

std::size_t FakeSystem::observerCount() const {
  std::lock_guard lock(mutex_);
  // Expired entries can linger in the list until the next removeObserver(), so its size would be
  // too high.
  return static_cast<std::size_t>(
      std::count_if(observers_.begin(), observers_.end(), [](const auto& weak) { return !weak.expired(); }));
}

void FakeSystem::drainWorkspaceQueue() {
  // The empty block runs behind the events queued before it, so their observers have been called
  // when this returns.
  workspaceQueue_.sync([] {});
}

int FakeSystem::restartCount() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

void FakeSystem::setRestartAnswer(bool answer) {
  std::lock_guard lock(mutex_);
  restartAnswer_ = answer;
}

}  // namespace platform::systemextensions::testing
