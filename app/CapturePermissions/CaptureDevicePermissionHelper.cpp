/*
 * Reads and requests the user's permission for a capture medium, in two forms. The first is a
 * coroutine helper bound to its own executor: it remembers the status it read last and tells a
 * weakly held delegate when a later read differs. The second lives on the main thread, publishes
 * its stored status and answers through a completion. Both act on the status in the same way:
 * undetermined prompts and then reads again, denied opens the privacy pane, restricted gives an
 * error, and authorized does nothing more. The prompt, the pane links and the error text are
 * shared between them.
 */
#include "app/CapturePermissions/CaptureDevicePermissionHelper.h"

#include "app/Logger/FatalError.h"
#include "platform/appkit/Workspace.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Promise.h"
#include "platform/concurrency/Spawn.h"

#include <utility>

namespace {

using platform::concurrency::Task;

constexpr const char* kRestrictedMessage = "Access to the device has been restricted by your administrator.";

// The privacy panes do not exist here: the workspace logs their addresses with what does the
// same here, forgetting the decision so that the next request prompts again.
void registerPrivacyPaneHints() {
  static std::once_flag once;
  // Both helpers can come here from different threads; call_once registers the hints a single time
  // and makes the others wait until that is done.
  std::call_once(once, [] {
    const auto application = platform::avfoundation::captureApplicationIdentifier();
    // The name serves twice: "Privacy_Camera" matches the end of the link from privacyPaneLink,
    // and "Camera" is the service in the tccutil command.
    for (const char* service : {"Camera", "Microphone"})
      platform::appkit::Workspace::shared().registerSettingsHint(
          std::string("Privacy_") + service, std::string("to be asked again, run tccutil reset ") + service + " " +
                                                 application + " and make the next request");
  });
}

void openPrivacyPane(const std::string& link) {
  // Must come before open(), so that the hint is already registered when the link is handled.
  registerPrivacyPaneHints();
  // Its result is of no concern: the request succeeds either way.
  (void)platform::appkit::Workspace::shared().open(link);
}

// The platform's access request as an awaitable: resumed exactly once, from the thread the
// platform answers on.
Task<void> requestAccess(AVMediaType mediaType) {
  platform::concurrency::Promise<> answered;
  // The answer itself is ignored; callers read the status again afterwards. The callback holds a
  // copy of the promise, and resolving the copy wakes the wait on the original.
  platform::avfoundation::requestAccess(mediaType, [answered](bool) mutable { answered.resolve(); });
  co_await answered.wait();
}

}  // namespace

std::optional<std::string> privacyPaneLink(const AVMediaType& mediaType) {
  if (mediaType == AVMediaType::video())
    return std::string("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera");
  if (mediaType == AVMediaType::audio())
    return std::string("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
  // For any other medium there is no pane, and the callers then skip opening one.
  return std::nullopt;
}

// ---- CaptureDevicePermissionHelper ----

std::string CaptureDevicePermissionHelper::Error::errorMessage() const {
  switch (case_) {
    case Case::restricted:
      break;
  }
  return kRestrictedMessage;
}

CaptureDevicePermissionHelper::CaptureDevicePermissionHelper(AVMediaType mediaType)
    : mediaType_(std::move(mediaType)) {}

CaptureDevicePermissionHelper::CaptureDevicePermissionHelper() : CaptureDevicePermissionHelper(AVMediaType::video()) {}

Task<AVAuthorizationStatus> CaptureDevicePermissionHelper::authorizationStatus() {
  executor_.assertCurrent();
  const auto status = platform::avfoundation::authorizationStatus(mediaType_);
  // Each read moves the baseline that notifyDelegateOfAuthorizationChange compares with.
  lastAuthorizationStatus_ = status;
  co_return status;
}

Task<std::optional<AVAuthorizationStatus>> CaptureDevicePermissionHelper::lastAuthorizationStatus() {
  executor_.assertCurrent();
  // Empty until the status has been read for the first time.
  co_return lastAuthorizationStatus_;
}

Task<void> CaptureDevicePermissionHelper::requestAuthorization() {
  executor_.assertCurrent();
  // This read also stores notDetermined as the last status, which gives the notification after the
  // prompt its starting point.
  switch (co_await authorizationStatus()) {
    case AVAuthorizationStatus::notDetermined:
      co_await requestAccess(mediaType_);
      co_await notifyDelegateOfAuthorizationChange();
      co_return;
    case AVAuthorizationStatus::restricted:
      throw Error(Error::Case::restricted);
    case AVAuthorizationStatus::denied:
      // Counts as success even though access is still denied: the user is sent to the settings,
      // and the delegate is not told anything here.
      if (auto link = privacyPaneLink(mediaType_)) openPrivacyPane(*link);
      co_return;
    case AVAuthorizationStatus::authorized:
      break;
  }
}

Task<void> CaptureDevicePermissionHelper::notifyDelegateOfAuthorizationChange() {
  executor_.assertCurrent();
  // Without an earlier read there is nothing to compare with, so no change can be reported.
  if (!lastAuthorizationStatus_) co_return;
  // Copied first, because the next read overwrites the stored status.
  const auto previous = *lastAuthorizationStatus_;
  const auto current = co_await authorizationStatus();
  if (current == previous) co_return;
  // The strong reference keeps the delegate alive across the suspension that follows. If there is
  // none, the change is not reported later either, since the new status is already stored.
  auto delegate = this->delegate();
  if (!delegate) co_return;
  const auto latest = co_await authorizationStatus();
  delegate->authorizationStatusChanged(previous, latest, *this);
}

void CaptureDevicePermissionHelper::setDelegate(std::weak_ptr<CaptureDevicePermissionHelperDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<CaptureDevicePermissionHelperDelegate> CaptureDevicePermissionHelper::delegate() const {
  // The lock guards the weak pointer itself, which may be replaced meanwhile; the caller gets a
  // strong reference, or null once the delegate is gone.
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

// ---- LegacyCaptureDevicePermissionHelper ----

LegacyCaptureDevicePermissionHelper::LegacyCaptureDevicePermissionHelper(AVMediaType mediaType)
    : mediaType_(std::move(mediaType)),
      authorizationStatus_(platform::observe::PublishOrder::BeforeStore,
                           platform::avfoundation::authorizationStatus(mediaType_)) {
  checkMainThread("LegacyCaptureDevicePermissionHelper");
}

// Takes the place of a lock: the members are read and written without one, so use from another
// thread ends in a fatal error.
void LegacyCaptureDevicePermissionHelper::checkMainThread(std::string_view what) const {
  if (!platform::concurrency::MainLoop::main().isCurrentThread())
    fatalError(std::string(what) + " must be used on the main thread.");
}

AVAuthorizationStatus LegacyCaptureDevicePermissionHelper::authorizationStatus() const {
  checkMainThread("LegacyCaptureDevicePermissionHelper.authorizationStatus");
  return authorizationStatus_.get();
}

platform::observe::Publisher<AVAuthorizationStatus> LegacyCaptureDevicePermissionHelper::authorizationStatusPublisher()
    const {
  checkMainThread("LegacyCaptureDevicePermissionHelper.$authorizationStatus");
  return authorizationStatus_.publisher();
}

bool LegacyCaptureDevicePermissionHelper::didPerformSecondaryRequest() const {
  checkMainThread("LegacyCaptureDevicePermissionHelper.didPerformSecondaryRequest");
  return didPerformSecondaryRequest_;
}

void LegacyCaptureDevicePermissionHelper::updateAuthorizationStatus() {
  checkMainThread("LegacyCaptureDevicePermissionHelper.updateAuthorizationStatus");
  // The stored status changes only here, so a decision made in the settings stays unseen until
  // someone calls this.
  authorizationStatus_.set(platform::avfoundation::authorizationStatus(mediaType_));
}

void LegacyCaptureDevicePermissionHelper::requestAuthorization(Completion completion) {
  checkMainThread("LegacyCaptureDevicePermissionHelper.requestAuthorization");
  auto main = platform::concurrency::MainLoop::main().executor();
  // Decides by the stored status and does not ask the platform again. Except after a prompt, the
  // completion runs before this method returns.
  switch (authorizationStatus_.get()) {
    case AVAuthorizationStatus::notDetermined:
      // The lambda captures nothing and gets the helper and the completion as parameters.
      // Parameters live in the coroutine's frame, whereas captures would be lost with the lambda
      // object at the first suspension.
      platform::concurrency::spawn(
          main,
          [](std::shared_ptr<LegacyCaptureDevicePermissionHelper> self, Completion done) -> Task<void> {
            co_await requestAccess(self->mediaType_);
            // A second task, so that the prompt's task has ended before the status is published.
            platform::concurrency::MainLoop::main().post([self, done = std::move(done)] {
              // Updated before the completion runs, so that the caller already sees the new status
              // there.
              self->updateAuthorizationStatus();
              // A null pointer means that the request ran without error, not that access was
              // granted.
              if (done) done(nullptr);
            });
          },
          shared_from_this(), std::move(completion));
      return;
    case AVAuthorizationStatus::restricted:
      if (completion)
        completion(std::make_exception_ptr(Common::PlatformError(
            "velto", 0, {{"NSLocalizedDescription", std::string(kRestrictedMessage)}}, kRestrictedMessage)));
      return;
    case AVAuthorizationStatus::denied:
      if (auto link = privacyPaneLink(mediaType_)) {
        openPrivacyPane(*link);
        // Set only when a pane exists for the medium, so it stays unchanged for others.
        didPerformSecondaryRequest_ = true;
      }
      if (completion) completion(nullptr);
      return;
    case AVAuthorizationStatus::authorized:
      break;
  }
  if (completion) completion(nullptr);
}
