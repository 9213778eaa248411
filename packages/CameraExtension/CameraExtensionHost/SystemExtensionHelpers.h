#pragma once

// Callback-style system-extension work on the main thread, without the request manager's
// serialization: a status helper that reads the extension's state and publishes the last one
// it saw, and helpers that activate or deactivate the extension and report to a completion.
// Every request names the main queue (MainLoop::main()) for its answers; every operation is
// called, and every completion runs, on the main thread. Create them with std::make_shared.

#include "packages/Common/BaseError.h"
#include "platform/observe/Published.h"
#include "platform/systemextensions/SystemExtensions.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CameraExtensionHost {

class SystemExtensionStatusHelper final : public platform::systemextensions::OSSystemExtensionRequestDelegate,
                                          public std::enable_shared_from_this<SystemExtensionStatusHelper> {
 public:
  class State {
   public:
    enum class Case { error, unknown, notInstalled, installed, awaitingUserApproval, needsUpdate, uninstalling };

    // The error as the platform's error object.
    static State error(Common::PlatformError error) { return State(Case::error, std::move(error)); }
    static State unknown() { return State(Case::unknown); }
    static State notInstalled() { return State(Case::notInstalled); }
    static State installed() { return State(Case::installed); }
    static State awaitingUserApproval() { return State(Case::awaitingUserApproval); }
    static State needsUpdate() { return State(Case::needsUpdate); }
    static State uninstalling() { return State(Case::uninstalling); }

    Case stateCase() const { return case_; }
    const std::optional<Common::PlatformError>& errorValue() const { return error_; }
    // "Error: " + the error's localized description, "Unknown", "Not installed", "Installed",
    // "Awaiting user approval", "Needs update", "Uninstalling".
    std::string description() const;

    // The same case; two errors are equal when domain, code and user info are.
    friend bool operator==(const State& a, const State& b);

   private:
    explicit State(Case stateCase, std::optional<Common::PlatformError> error = std::nullopt)
        : case_(stateCase), error_(std::move(error)) {}
    Case case_;
    std::optional<Common::PlatformError> error_;
  };

  using FailureHandler = std::function<void(std::exception_ptr error)>;
  using Completion = std::function<void(const State& state)>;

  SystemExtensionStatusHelper(std::string identifier, FailureHandler failureHandler = {});

  const std::string& identifier() const { return identifier_; }
  State lastState() const { return lastState_.get(); }
  // The current value at once, then every value assigned (before it is stored).
  platform::observe::Publisher<State> lastStatePublisher() const { return lastState_.publisher(); }

  // Reads the state. While a read with completions runs, a further completion joins it (no new
  // request); without a completion a read is started only when none with completions runs.
  void update(Completion completion = {});

  platform::systemextensions::OSSystemExtensionReplacementAction requestActionForReplacingExtension(
      const platform::systemextensions::OSSystemExtensionRequestRef& request,
      const platform::systemextensions::OSSystemExtensionProperties& existing,
      const platform::systemextensions::OSSystemExtensionProperties& extension) override;
  void requestNeedsUserApproval(const platform::systemextensions::OSSystemExtensionRequestRef& request) override;
  void requestDidFinishWithResult(const platform::systemextensions::OSSystemExtensionRequestRef& request,
                                  platform::systemextensions::OSSystemExtensionRequestResult result) override;
  void requestDidFailWithError(const platform::systemextensions::OSSystemExtensionRequestRef& request,
                               std::exception_ptr error) override;
  void requestFoundProperties(
      const platform::systemextensions::OSSystemExtensionRequestRef& request,
      const std::vector<platform::systemextensions::OSSystemExtensionProperties>& list) override;

 private:
  void refresh();
  void finish(State state);

  std::string identifier_;
  FailureHandler failureHandler_;
  platform::observe::Published<State> lastState_;
  // Completions of the running read; none while not updating.
  std::optional<std::vector<Completion>> pendingCompletionHandlers_;
};

namespace detail {

// What the activation and the deactivation helper share; `Result` names the case of a completed
// request (`installed` or `uninstalled`).
template <class Result>
class SystemExtensionChangeHelper : public platform::systemextensions::OSSystemExtensionRequestDelegate {
 public:
  using FailureHandler = SystemExtensionStatusHelper::FailureHandler;
  using Completion = std::function<void(const Result& result)>;

  bool didPerformSecondaryRequest() const { return didPerformSecondaryRequest_; }
  const std::string& identifier() const { return identifier_; }

  platform::systemextensions::OSSystemExtensionReplacementAction requestActionForReplacingExtension(
      const platform::systemextensions::OSSystemExtensionRequestRef& request,
      const platform::systemextensions::OSSystemExtensionProperties& existing,
      const platform::systemextensions::OSSystemExtensionProperties& extension) override;
  void requestNeedsUserApproval(const platform::systemextensions::OSSystemExtensionRequestRef& request) override;
  void requestDidFinishWithResult(const platform::systemextensions::OSSystemExtensionRequestRef& request,
                                  platform::systemextensions::OSSystemExtensionRequestResult result) override;
  void requestDidFailWithError(const platform::systemextensions::OSSystemExtensionRequestRef& request,
                               std::exception_ptr error) override;
  void requestFoundProperties(
      const platform::systemextensions::OSSystemExtensionRequestRef& request,
      const std::vector<platform::systemextensions::OSSystemExtensionProperties>& list) override;

 protected:
  SystemExtensionChangeHelper(std::shared_ptr<SystemExtensionStatusHelper> statusHelper, FailureHandler failureHandler);
  // Stores the completion (dropping one never called) and submits the request.
  void submit(platform::systemextensions::OSSystemExtensionRequestRef request, Completion completion);
  void complete(const Result& result);

  std::string identifier_;
  std::shared_ptr<SystemExtensionStatusHelper> statusHelper_;
  FailureHandler failureHandler_;
  Completion completion_;
  bool didPerformSecondaryRequest_ = false;
};

}  // namespace detail

// The outcome of an activation.
class SystemExtensionActivationResult {
 public:
  enum class Case { error, awaitingUserApproval, installed, needsReboot };
  static SystemExtensionActivationResult error(std::exception_ptr e) { return {Case::error, std::move(e)}; }
  static SystemExtensionActivationResult awaitingUserApproval() { return {Case::awaitingUserApproval}; }
  static SystemExtensionActivationResult installed() { return {Case::installed}; }
  // The case of a request that completed.
  static SystemExtensionActivationResult completed() { return installed(); }
  static SystemExtensionActivationResult needsReboot() { return {Case::needsReboot}; }
  Case resultCase() const { return case_; }
  const std::exception_ptr& errorValue() const { return error_; }

 private:
  SystemExtensionActivationResult(Case c, std::exception_ptr e = nullptr) : case_(c), error_(std::move(e)) {}
  Case case_;
  std::exception_ptr error_;
};

// The outcome of a deactivation.
class SystemExtensionDeactivationResult {
 public:
  enum class Case { error, awaitingUserApproval, uninstalled, needsReboot };
  static SystemExtensionDeactivationResult error(std::exception_ptr e) { return {Case::error, std::move(e)}; }
  static SystemExtensionDeactivationResult awaitingUserApproval() { return {Case::awaitingUserApproval}; }
  static SystemExtensionDeactivationResult uninstalled() { return {Case::uninstalled}; }
  // The case of a request that completed.
  static SystemExtensionDeactivationResult completed() { return uninstalled(); }
  static SystemExtensionDeactivationResult needsReboot() { return {Case::needsReboot}; }
  Case resultCase() const { return case_; }
  const std::exception_ptr& errorValue() const { return error_; }

 private:
  SystemExtensionDeactivationResult(Case c, std::exception_ptr e = nullptr) : case_(c), error_(std::move(e)) {}
  Case case_;
  std::exception_ptr error_;
};

class SystemExtensionActivationHelper final
    : public detail::SystemExtensionChangeHelper<SystemExtensionActivationResult>,
      public std::enable_shared_from_this<SystemExtensionActivationHelper> {
 public:
  using Result = SystemExtensionActivationResult;

  SystemExtensionActivationHelper(std::shared_ptr<SystemExtensionStatusHelper> statusHelper,
                                  FailureHandler failureHandler = {});

  // While the status helper's last state is awaitingUserApproval: opens System Settings at the
  // approval address and answers awaitingUserApproval at once, without a request. Otherwise
  // submits an activation request.
  void requestActivation(Completion completion);
};

class SystemExtensionDeactivationHelper final
    : public detail::SystemExtensionChangeHelper<SystemExtensionDeactivationResult>,
      public std::enable_shared_from_this<SystemExtensionDeactivationHelper> {
 public:
  using Result = SystemExtensionDeactivationResult;

  SystemExtensionDeactivationHelper(std::shared_ptr<SystemExtensionStatusHelper> statusHelper,
                                    FailureHandler failureHandler = {});

  // Submits a deactivation request; the state is not checked.
  void requestDeactivation(Completion completion);
};

}  // namespace CameraExtensionHost
