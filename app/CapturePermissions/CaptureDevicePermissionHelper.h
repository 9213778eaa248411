#pragma once

// Camera and microphone access for one media type each, over the platform's capture
// authorization (platform/avfoundation/CaptureAuthorization.h). Not determined leads to the
// access prompt, restricted is an error, denied sends the user to the privacy pane of the
// system settings, authorized needs nothing.
//
// CaptureDevicePermissionHelper is a serialized object: the device manager owns one per media
// type, reads its status for its reports and is its delegate. LegacyCaptureDevicePermissionHelper
// lives on the main thread with a published status and a request that answers through a
// completion; the onboarding window keeps one per media type.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "packages/Common/BaseError.h"
#include "platform/avfoundation/CaptureAuthorization.h"
#include "platform/avfoundation/CaptureDevice.h"
#include "platform/concurrency/Executor.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Task.h"
#include "platform/observe/Published.h"

using AVMediaType = platform::avfoundation::MediaType;
using AVAuthorizationStatus = platform::avfoundation::AuthorizationStatus;

// The privacy-pane link of the media type: the camera's or the microphone's; none for any
// other media type.
std::optional<std::string> privacyPaneLink(const AVMediaType& mediaType);

class CaptureDevicePermissionHelper;

// Told when a request changed the status. Called synchronously on the helper's executor, so it
// must be callable from any executor.
class CaptureDevicePermissionHelperDelegate {
 public:
  virtual ~CaptureDevicePermissionHelperDelegate() = default;
  virtual void authorizationStatusChanged(AVAuthorizationStatus fromStatus, AVAuthorizationStatus toStatus,
                                          CaptureDevicePermissionHelper& inHelper) = 0;
};

class CaptureDevicePermissionHelper {
 public:
  class Error : public Common::BaseErrorOf<Error> {
   public:
    enum class Case { restricted = 0 };
    Error(Case c) : case_(c) {}
    Case errorCase() const { return case_; }
    int errorCode() const override { return static_cast<int>(case_); }
    std::string errorMessage() const override;

   private:
    Case case_;
  };

  // Stores the media type; no status is read.
  explicit CaptureDevicePermissionHelper(AVMediaType mediaType);
  virtual ~CaptureDevicePermissionHelper() = default;
  CaptureDevicePermissionHelper(const CaptureDevicePermissionHelper&) = delete;
  CaptureDevicePermissionHelper& operator=(const CaptureDevicePermissionHelper&) = delete;

  virtual platform::concurrency::Executor executor() const { return executor_.executor(); }
  const AVMediaType& mediaType() const { return mediaType_; }

  // On the executor: the system's status for the media type, which is recorded as the last one.
  platform::concurrency::Task<AVAuthorizationStatus> authorizationStatus();
  // On the executor: the status recorded by the last reading; none before the first.
  platform::concurrency::Task<std::optional<AVAuthorizationStatus>> lastAuthorizationStatus();

  // On the executor. Not determined: shows the access prompt and waits for its answer (other
  // operations run meanwhile), then tells the delegate of the change. Restricted: throws
  // Error::restricted. Denied: opens the media type's privacy-pane link, if it has one; the
  // delegate is not told. A refusal in the prompt is no error.
  virtual platform::concurrency::Task<void> requestAuthorization();

  // Held weakly. Any thread.
  void setDelegate(std::weak_ptr<CaptureDevicePermissionHelperDelegate> delegate);
  std::shared_ptr<CaptureDevicePermissionHelperDelegate> delegate() const;

 protected:
  // For doubles that replace the operations: a camera helper.
  CaptureDevicePermissionHelper();

 private:
  platform::concurrency::Task<void> notifyDelegateOfAuthorizationChange();

  platform::concurrency::SerialExecutor executor_;
  const AVMediaType mediaType_;
  // On the executor.
  std::optional<AVAuthorizationStatus> lastAuthorizationStatus_;
  mutable std::mutex delegateMutex_;
  std::weak_ptr<CaptureDevicePermissionHelperDelegate> delegate_;
};

// Main thread only: every member stops the process when called elsewhere. Held by a shared
// pointer (a request's tasks keep it).
class LegacyCaptureDevicePermissionHelper : public std::enable_shared_from_this<LegacyCaptureDevicePermissionHelper> {
 public:
  using Completion = std::function<void(std::exception_ptr error)>;

  // The published status starts as the system's current status.
  explicit LegacyCaptureDevicePermissionHelper(AVMediaType mediaType);
  LegacyCaptureDevicePermissionHelper(const LegacyCaptureDevicePermissionHelper&) = delete;
  LegacyCaptureDevicePermissionHelper& operator=(const LegacyCaptureDevicePermissionHelper&) = delete;

  const AVMediaType& mediaType() const { return mediaType_; }
  // The stored status. Subscribers hear a new value before it is stored, so one that reads
  // authorizationStatus() while handling it reads the previous one.
  AVAuthorizationStatus authorizationStatus() const;
  platform::observe::Publisher<AVAuthorizationStatus> authorizationStatusPublisher() const;
  // True once the helper has opened the privacy pane; never reset.
  bool didPerformSecondaryRequest() const;

  // Reads the system status and publishes it, also when it is unchanged.
  void updateAuthorizationStatus();

  // Not determined: returns at once; the access prompt's answer is published, then the
  // completion runs with no error (both on the main thread). Restricted: the completion runs at
  // once with a platform error of domain "velto", code 0 and the restricted message. Denied:
  // opens the privacy-pane link, if any (and records that it did), then the completion runs at
  // once with no error. Otherwise the completion runs at once with no error.
  void requestAuthorization(Completion completion);

 private:
  void checkMainThread(std::string_view what) const;

  const AVMediaType mediaType_;
  platform::observe::Published<AVAuthorizationStatus> authorizationStatus_;
  bool didPerformSecondaryRequest_ = false;
};
