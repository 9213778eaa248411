#pragma once

// Capture authorization: whether an application may use the camera or the microphone.
//
// The decisions of the stand-in system are kept per application (its bundle identifier) and
// service ("Camera", "Microphone") in $XDG_DATA_HOME/velto-system/capture-authorization.json,
// beside the system-extension daemon's extensions.json:
//
//   {"app.velto.corvel": {"Camera": "authorized", "Microphone": "denied"}}
//
// (also "restricted", which only an administrator writes). A request for an undecided service
// shows the access prompt; nobody sits at a headless screen, so the prompt is answered by the
// process's prompt responder: in a real run the logging responder, which logs the prompt and
// allows; in tests a scripted one. The decision is stored, and the request's completion runs on
// another thread. The tool `tccutil reset Camera|Microphone <bundle identifier>` forgets a
// decision, so that the next request prompts again.

#include "platform/avfoundation/CaptureDevice.h"
#include "platform/foundation/DefaultsStore.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::avfoundation {

enum class AuthorizationStatus : std::int64_t { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// "Camera" for video, "Microphone" for audio, the raw value for any other media type.
std::string serviceName(const MediaType& mediaType);
// The media type of "Camera" or "Microphone" (exact case); none for anything else.
std::optional<MediaType> mediaTypeForService(std::string_view service);

// The file of decisions; none when there is no data folder.
std::optional<std::filesystem::path> captureAuthorizationFile();

// The stored decisions. Every read goes to the file, so that the tool's changes are seen at once;
// a value that names no status reads as not determined. Thread-safe.
class CaptureAuthorizationStore {
 public:
  explicit CaptureAuthorizationStore(std::filesystem::path file);

  AuthorizationStatus status(std::string_view application, const MediaType& mediaType);
  // notDetermined removes the decision. Throws what writing the file throws; the file is
  // unchanged then.
  void setStatus(std::string_view application, const MediaType& mediaType, AuthorizationStatus status);
  // Forgets the decision; true when there was one.
  bool reset(std::string_view application, const MediaType& mediaType);

 private:
  foundation::FileDefaultsStore store_;
};

// The application this process counts as: the main bundle's identifier, else the path of its
// executable.
std::string captureApplicationIdentifier();

// The status of this process's application for the media type.
AuthorizationStatus authorizationStatus(const MediaType& mediaType);
// Asks for access: an undecided service shows the access prompt and stores the answer; a decided
// one answers at once with its decision (authorized grants). The completion receives whether
// access is granted and runs on another thread than the caller's, always.
void requestAccess(const MediaType& mediaType, std::function<void(bool granted)> completionHandler);

// The access prompt as the user would see it.
struct AccessPrompt {
  std::string application;
  MediaType mediaType;
};

// Answers the access prompts of the process.
class AccessPromptResponder {
 public:
  using Reply = std::function<void(bool allowed)>;

  virtual ~AccessPromptResponder() = default;
  // Answers through `reply`, at once or later, from any thread. Called on the prompt's thread.
  virtual void answer(const AccessPrompt& prompt, Reply reply) = 0;

  // The responder in use (the logging responder unless replaced); null restores the logging one.
  static std::shared_ptr<AccessPromptResponder> current();
  static void setCurrent(std::shared_ptr<AccessPromptResponder> responder);
};

// The responder of a real run: logs the prompt (system log, info) and allows.
class LoggingAccessPromptResponder final : public AccessPromptResponder {
 public:
  void answer(const AccessPrompt& prompt, Reply reply) override;
};

// The responder of tests: each prompt must have been scripted, in order, by its media type with
// an answer, or held for the test to answer later. A prompt that comes unscripted, or for another
// media type, is reported to the failure handler (which aborts the process unless replaced) and
// refused. Held prompts still unanswered when the responder ends are refused then.
class ScriptedAccessPromptResponder final : public AccessPromptResponder {
 public:
  using FailureHandler = std::function<void(const std::string& description)>;

  explicit ScriptedAccessPromptResponder(FailureHandler onFailure = {});
  ~ScriptedAccessPromptResponder() override;

  void expect(MediaType mediaType, bool allow);
  // The next prompt for the media type waits until answerHeld().
  void expectHeld(MediaType mediaType);
  // Answers the oldest held prompt; false when none is held.
  bool answerHeld(bool allow);

  std::vector<AccessPrompt> shown() const;
  std::size_t heldCount() const;
  std::size_t pendingCount() const;

  void answer(const AccessPrompt& prompt, Reply reply) override;

 private:
  struct Expectation {
    MediaType mediaType;
    std::optional<bool> allow;  // none: held
  };
  mutable std::mutex mutex_;
  FailureHandler onFailure_;
  std::deque<Expectation> expected_;
  std::deque<Reply> held_;
  std::vector<AccessPrompt> shown_;
};

// Installs a responder for a scope and restores the previous one afterwards.
class ScopedAccessPromptResponder {
 public:
  explicit ScopedAccessPromptResponder(std::shared_ptr<AccessPromptResponder> responder);
  ~ScopedAccessPromptResponder();
  ScopedAccessPromptResponder(const ScopedAccessPromptResponder&) = delete;
  ScopedAccessPromptResponder& operator=(const ScopedAccessPromptResponder&) = delete;

 private:
  std::shared_ptr<AccessPromptResponder> previous_;
};

}  // namespace platform::avfoundation
