#pragma once

// Requests that install (activate), remove (deactivate) or describe a system extension, the
// delegate that hears the system's answers, the manager that submits requests and the
// workspace that reports later changes of installed extensions. The "system" behind them is a
// System (System.h): the per-user daemon velto-sysextd unless a test installs another.

#include "platform/concurrency/Executor.h"
#include "platform/foundation/NotificationCenter.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::systemextensions {

// What the system knows of one copy of an extension.
struct OSSystemExtensionProperties {
  // The copy's folder.
  std::filesystem::path url;
  std::string bundleIdentifier;
  // "CFBundleVersion" and "CFBundleShortVersionString" of the copy.
  std::string bundleVersion;
  std::string bundleShortVersion;
  bool isEnabled = false;
  bool isAwaitingUserApproval = false;
  bool isUninstalling = false;

  friend bool operator==(const OSSystemExtensionProperties&, const OSSystemExtensionProperties&) = default;
};

// What a workspace event tells of the extension it is about.
struct OSSystemExtensionInfo {
  std::string bundleIdentifier;
  std::string bundleVersion;
  std::string bundleShortVersion;

  friend bool operator==(const OSSystemExtensionInfo&, const OSSystemExtensionInfo&) = default;
};

// The user-info keys of an error's texts.
inline constexpr std::string_view NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";
inline constexpr std::string_view NSDebugDescriptionErrorKey = "NSDebugDescription";

// The system's error codes.
enum class OSSystemExtensionErrorCode : int {
  unknown = 1,
  missingEntitlement = 2,
  unsupportedParentBundleLocation = 3,
  extensionNotFound = 4,
  extensionMissingIdentifier = 5,
  duplicateExtensionIdentifer = 6,
  unknownExtensionCategory = 7,
  codeSignatureInvalid = 8,
  validationFailed = 9,
  forbiddenBySystemPolicy = 10,
  requestCanceled = 11,
  requestSuperseded = 12,
  authorizationRequired = 13,
};

// An error of the system-extension domain. The system may leave its user info empty.
class OSSystemExtensionError : public std::exception {
 public:
  static constexpr std::string_view kDomain = "OSSystemExtensionErrorDomain";

  explicit OSSystemExtensionError(int code, foundation::UserInfo userInfo = {});
  OSSystemExtensionError(OSSystemExtensionErrorCode code, foundation::UserInfo userInfo = {})
      : OSSystemExtensionError(static_cast<int>(code), std::move(userInfo)) {}

  std::string_view domain() const { return kDomain; }
  int code() const { return code_; }
  const foundation::UserInfo& userInfo() const { return userInfo_; }

  // The user info's text under NSLocalizedDescriptionKey, else the platform's generic text:
  // "The operation couldn’t be completed. (OSSystemExtensionErrorDomain error <code>.)".
  const std::string& localizedDescription() const { return localizedDescription_; }
  // The user info's text under NSLocalizedRecoverySuggestionErrorKey.
  std::optional<std::string> localizedRecoverySuggestion() const;
  // The texts of the user info (entries that are not texts are left out).
  std::vector<std::pair<std::string, std::string>> textEntries() const;

  const char* what() const noexcept override { return localizedDescription_.c_str(); }

 private:
  int code_;
  foundation::UserInfo userInfo_;
  std::string localizedDescription_;
};

// What a request's delegate answers when the system would replace an installed copy.
enum class OSSystemExtensionReplacementAction : int { cancel = 0, replace = 1 };

// How a finished request ended. The system may report other values.
enum class OSSystemExtensionRequestResult : long { completed = 0, willCompleteAfterReboot = 1 };

class OSSystemExtensionRequest;
using OSSystemExtensionRequestRef = std::shared_ptr<OSSystemExtensionRequest>;

// Hears the answers to a request, on the queue the request names.
class OSSystemExtensionRequestDelegate {
 public:
  virtual ~OSSystemExtensionRequestDelegate() = default;

  virtual OSSystemExtensionReplacementAction requestActionForReplacingExtension(
      const OSSystemExtensionRequestRef& request, const OSSystemExtensionProperties& existing,
      const OSSystemExtensionProperties& extension) = 0;
  virtual void requestNeedsUserApproval(const OSSystemExtensionRequestRef& request) = 0;
  virtual void requestDidFinishWithResult(const OSSystemExtensionRequestRef& request,
                                          OSSystemExtensionRequestResult result) = 0;
  // A failure carries an exception; from the system it is an OSSystemExtensionError.
  virtual void requestDidFailWithError(const OSSystemExtensionRequestRef& request, std::exception_ptr error) = 0;
  // Answers properties requests only.
  virtual void requestFoundProperties(const OSSystemExtensionRequestRef& request,
                                      const std::vector<OSSystemExtensionProperties>& properties) {
    (void)request;
    (void)properties;
  }
};

// One request for one extension identifier. Its identity is the object: answers name the very
// request they are about. The delegate is held weakly.
class OSSystemExtensionRequest : public std::enable_shared_from_this<OSSystemExtensionRequest> {
 public:
  enum class Kind { activation, deactivation, properties };

  virtual ~OSSystemExtensionRequest() = default;

  static OSSystemExtensionRequestRef activationRequestForExtension(std::string identifier, concurrency::Executor queue);
  static OSSystemExtensionRequestRef deactivationRequestForExtension(std::string identifier,
                                                                     concurrency::Executor queue);
  static OSSystemExtensionRequestRef propertiesRequestForExtension(std::string identifier, concurrency::Executor queue);

  const std::string& identifier() const { return identifier_; }
  // The queue the answers are delivered on.
  const concurrency::Executor& queue() const { return queue_; }
  Kind kind() const { return kind_; }

  std::shared_ptr<OSSystemExtensionRequestDelegate> delegate() const;
  void setDelegate(std::weak_ptr<OSSystemExtensionRequestDelegate> delegate);

  // "OSSystemExtensionActivationRequest", "OSSystemExtensionDeactivationRequest" or
  // "OSSystemExtensionPropertiesRequest".
  virtual const char* className() const = 0;
  // True for the request's own class name and for "OSSystemExtensionRequest".
  bool isKindOfClass(std::string_view className) const;

 protected:
  OSSystemExtensionRequest(Kind kind, std::string identifier, concurrency::Executor queue);

 private:
  Kind kind_;
  std::string identifier_;
  concurrency::Executor queue_;
  mutable std::mutex mutex_;
  std::weak_ptr<OSSystemExtensionRequestDelegate> delegate_;
};

const char* toString(OSSystemExtensionRequest::Kind kind);

class OSSystemExtensionActivationRequest final : public OSSystemExtensionRequest {
 public:
  OSSystemExtensionActivationRequest(std::string identifier, concurrency::Executor queue)
      : OSSystemExtensionRequest(Kind::activation, std::move(identifier), std::move(queue)) {}
  const char* className() const override { return "OSSystemExtensionActivationRequest"; }
};

class OSSystemExtensionDeactivationRequest final : public OSSystemExtensionRequest {
 public:
  OSSystemExtensionDeactivationRequest(std::string identifier, concurrency::Executor queue)
      : OSSystemExtensionRequest(Kind::deactivation, std::move(identifier), std::move(queue)) {}
  const char* className() const override { return "OSSystemExtensionDeactivationRequest"; }
};

class OSSystemExtensionPropertiesRequest final : public OSSystemExtensionRequest {
 public:
  OSSystemExtensionPropertiesRequest(std::string identifier, concurrency::Executor queue)
      : OSSystemExtensionRequest(Kind::properties, std::move(identifier), std::move(queue)) {}
  const char* className() const override { return "OSSystemExtensionPropertiesRequest"; }
};

// Hands requests to the system. Every submitted request is answered, on its queue, through
// its delegate: a request the system cannot take fails with an OSSystemExtensionError.
class OSSystemExtensionManager {
 public:
  static OSSystemExtensionManager& sharedManager();
  // Any thread; returns at once.
  void submitRequest(const OSSystemExtensionRequestRef& request);
};

// Hears later changes of installed extensions (from the user, the system or other requests).
class OSSystemExtensionsWorkspaceObserver {
 public:
  virtual ~OSSystemExtensionsWorkspaceObserver() = default;
  virtual void systemExtensionWillBecomeEnabled(const OSSystemExtensionInfo& info) = 0;
  virtual void systemExtensionWillBecomeDisabled(const OSSystemExtensionInfo& info) = 0;
  virtual void systemExtensionWillBecomeInactive(const OSSystemExtensionInfo& info) = 0;
};

// The system's list of workspace observers; observers are held weakly and called on a queue of
// the system's choosing.
class OSSystemExtensionsWorkspace {
 public:
  static OSSystemExtensionsWorkspace& sharedWorkspace();
  // Throws the system's error (an OSSystemExtensionError) when it refuses the observer.
  void addObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer);
  void removeObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer);
};

}  // namespace platform::systemextensions
