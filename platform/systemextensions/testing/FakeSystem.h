#pragma once

// An in-process "system" for ordering tests: it keeps every submitted request and answers only
// when the test says so, in any order, late, twice or for requests it never had. Answers are
// delivered the way the system delivers them: posted to the request's queue and handed to its
// delegate there (dropped when the delegate is gone). Workspace events go to the observers on
// a queue of the fake's own.

#include "platform/concurrency/DispatchQueue.h"
#include "platform/systemextensions/System.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::systemextensions::testing {

class FakeSystem final : public System {
 public:
  using Kind = OSSystemExtensionRequest::Kind;
  using SubmitHandler = std::function<void(FakeSystem& system, const OSSystemExtensionRequestRef& request)>;

  FakeSystem();

  // System
  void submitRequest(const OSSystemExtensionRequestRef& request) override;
  void addObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer) override;
  void removeObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer) override;
  bool restart() override;

  // Runs on every submission, on the submitting thread, after the request was recorded (for
  // answering at once, say). Empty: nothing.
  void setSubmitHandler(SubmitHandler handler);
  // A handler that answers every properties request at once with `properties`.
  static SubmitHandler answeringProperties(std::vector<OSSystemExtensionProperties> properties);

  // The submitted requests in order (of one kind).
  std::vector<OSSystemExtensionRequestRef> submitted() const;
  std::vector<OSSystemExtensionRequestRef> submitted(Kind kind) const;
  // Waits (bounded) until at least `count` requests (of the kind) were submitted.
  bool waitForSubmissions(std::size_t count, std::optional<Kind> kind = std::nullopt,
                          std::chrono::milliseconds patience = std::chrono::seconds(30)) const;
  // The most activation or deactivation requests that were ever unanswered at one time: a
  // request counts from its submission until its final answer (finished, failed).
  std::size_t mostChangeRequestsInFlight() const;

  // Answers, delivered on the request's queue.
  void needsUserApproval(const OSSystemExtensionRequestRef& request);
  void finish(const OSSystemExtensionRequestRef& request, long result);
  void fail(const OSSystemExtensionRequestRef& request, std::exception_ptr error);
  void fail(const OSSystemExtensionRequestRef& request, OSSystemExtensionError error) {
    fail(request, std::make_exception_ptr(std::move(error)));
  }
  void foundProperties(const OSSystemExtensionRequestRef& request, std::vector<OSSystemExtensionProperties> list);
  // Asks the delegate whether to replace `existing` by `extension`; the future holds its answer,
  // or none when the request had no delegate.
  std::future<std::optional<OSSystemExtensionReplacementAction>> askReplacement(
      const OSSystemExtensionRequestRef& request, OSSystemExtensionProperties existing,
      OSSystemExtensionProperties extension);

  // Workspace events for every observer still alive.
  void willBecomeEnabled(OSSystemExtensionInfo info);
  void willBecomeDisabled(OSSystemExtensionInfo info);
  void willBecomeInactive(OSSystemExtensionInfo info);
  // Makes addObserver throw this error (none: accept).
  void refuseObservers(std::optional<OSSystemExtensionError> error);
  std::size_t observerCount() const;
  // Runs everything queued for the observers so far.
  void drainWorkspaceQueue();

  // How often restart() was called; what it answers.
  int restartCount() const;
  void setRestartAnswer(bool answer);

 private:
  void deliver(const OSSystemExtensionRequestRef& request,
               std::function<void(OSSystemExtensionRequestDelegate&, const OSSystemExtensionRequestRef&)> call);
  void answered(const OSSystemExtensionRequestRef& request);
  void toObservers(std::function<void(OSSystemExtensionsWorkspaceObserver&)> call);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<OSSystemExtensionRequestRef> submitted_;
  std::vector<OSSystemExtensionRequestRef> inFlight_;
  std::size_t mostInFlight_ = 0;
  SubmitHandler submitHandler_;
  std::vector<std::weak_ptr<OSSystemExtensionsWorkspaceObserver>> observers_;
  std::optional<OSSystemExtensionError> observerRefusal_;
  int restarts_ = 0;
  bool restartAnswer_ = true;
  concurrency::DispatchQueue workspaceQueue_;
};

}  // namespace platform::systemextensions::testing
