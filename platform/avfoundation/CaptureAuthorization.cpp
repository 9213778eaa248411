/*
 * Keeps each application's camera and microphone decisions in a JSON file and asks a replaceable
 * responder when there is none. requestAccess() works on one serial executor: a stored decision
 * goes straight to the completion, otherwise the current responder gets the prompt, its reply is
 * stored and the completion is posted back to the executor. The installed responder is
 * process-wide and guarded by a mutex. The scripted responder answers from a queue of expectations
 * and can hold a reply until answerHeld() or its own destruction.
 */
#include "platform/avfoundation/CaptureAuthorization.h"

#include "platform/concurrency/SerialExecutor.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Places.h"
#include "platform/oslog/Logger.h"

#include <boost/json/string.hpp>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace platform::avfoundation {
namespace {

const oslog::Logger& systemLog() {
  static const oslog::Logger logger("app.velto.platform", "capture");
  return logger;
}

// These words are what the file stores, so they have to match statusFromText(); a word changed on
// one side makes saved decisions read as notDetermined.
std::string_view statusText(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::restricted:
      return "restricted";
    case AuthorizationStatus::denied:
      return "denied";
    case AuthorizationStatus::authorized:
      return "authorized";
    case AuthorizationStatus::notDetermined:
      break;
  }
  return "notDetermined";
}

AuthorizationStatus statusFromText(std::string_view text) {
  if (text == "restricted") return AuthorizationStatus::restricted;
  if (text == "denied") return AuthorizationStatus::denied;
  if (text == "authorized") return AuthorizationStatus::authorized;
  // An unknown word counts as no decision, so the application is asked again.
  return AuthorizationStatus::notDetermined;
}

// Where prompts are shown and completions run: never a caller's thread.
const concurrency::SerialExecutor& promptExecutor() {
  // Deliberately not deleted, so the executor still exists for code that runs while statics are
  // destroyed at exit.
  static const auto* executor = new concurrency::SerialExecutor();
  return *executor;
}

std::mutex& responderMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a reference to the shared pointer itself, so hold responderMutex() while using it.
std::shared_ptr<AccessPromptResponder>& installedResponder() {
  static std::shared_ptr<AccessPromptResponder> responder;
  return responder;
}

// Null when there is no application support folder. Callers treat that as undecided, and decisions
// are then not kept.
std::unique_ptr<CaptureAuthorizationStore> defaultStore() {
  auto file = captureAuthorizationFile();
  if (!file) return nullptr;
  return std::make_unique<CaptureAuthorizationStore>(*file);
}

std::string executablePath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "unknown";
  // readlink does not end the text with a zero, so the length has to come from its result.
  return std::string(path, static_cast<std::size_t>(n));
}

}  // namespace

// The name is both the key in the file and the word in log messages. For other media types the raw
// value is used, and mediaTypeForService() does not turn that back.
std::string serviceName(const MediaType& mediaType) {
  if (mediaType == MediaType::video()) return "Camera";
  if (mediaType == MediaType::audio()) return "Microphone";
  return mediaType.rawValue;
}

std::optional<MediaType> mediaTypeForService(std::string_view service) {
  if (service == "Camera") return MediaType::video();
  if (service == "Microphone") return MediaType::audio();
  return std::nullopt;
}

std::optional<std::filesystem::path> captureAuthorizationFile() {
  auto folder = foundation::Places::applicationSupportFolder();
  if (!folder) return std::nullopt;
  return *folder / "velto-system" / "capture-authorization.json";
}

CaptureAuthorizationStore::CaptureAuthorizationStore(std::filesystem::path file) : store_(std::move(file)) {}

// The file maps application to service to word, for example {"app.id": {"Camera": "denied"}}. A
// missing entry or one of the wrong type reads as notDetermined, not as an error.
AuthorizationStatus CaptureAuthorizationStore::status(std::string_view application, const MediaType& mediaType) {
  const auto contents = store_.load();
  const auto* decisions = contents.if_contains(application);
  if (!decisions || !decisions->is_object()) return AuthorizationStatus::notDetermined;
  const auto* value = decisions->as_object().if_contains(serviceName(mediaType));
  if (!value || !value->is_string()) return AuthorizationStatus::notDetermined;
  return statusFromText(value->as_string());
}

void CaptureAuthorizationStore::setStatus(std::string_view application, const MediaType& mediaType,
                                          AuthorizationStatus status) {
  const std::string service = serviceName(mediaType);
  // The change is made on the contents update() passes in, not on an earlier load().
  store_.update([&](boost::json::object& contents) {
    auto* decisions = contents.if_contains(application);
    // No decision is stored as no entry. Resetting the camera in {"a": {"Camera": "denied"}}
    // empties the inner object, so "a" goes too and {} remains.
    if (status == AuthorizationStatus::notDetermined) {
      if (decisions && decisions->is_object()) {
        decisions->as_object().erase(service);
        if (decisions->as_object().empty()) contents.erase(application);
      }
      return;
    }
    // An entry that is not an object is replaced by an empty one, since a service cannot be stored
    // in it.
    if (!decisions || !decisions->is_object()) decisions = &(contents[application] = boost::json::object());
    decisions->as_object()[service] = statusText(status);
  });
}

bool CaptureAuthorizationStore::reset(std::string_view application, const MediaType& mediaType) {
  // Has to be read before the erase, after which the answer would be lost.
  const bool had = status(application, mediaType) != AuthorizationStatus::notDetermined;
  setStatus(application, mediaType, AuthorizationStatus::notDetermined);
  return had;
}

// Decisions are filed under this text, so a changed identifier starts with none. Without a bundle
// identifier, or with an empty one, the path of the executable is used.
std::string captureApplicationIdentifier() {
  const auto bundle = foundation::Bundle::main();
  if (auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt; identifier && !identifier->empty())
    return *identifier;
  return executablePath();
}

// Only reads; it does not prompt, even when nothing is decided.
AuthorizationStatus authorizationStatus(const MediaType& mediaType) {
  auto store = defaultStore();
  if (!store) return AuthorizationStatus::notDetermined;
  return store->status(captureApplicationIdentifier(), mediaType);
}

void requestAccess(const MediaType& mediaType, std::function<void(bool granted)> completionHandler) {
  promptExecutor().post(
      [application = captureApplicationIdentifier(), mediaType, completion = std::move(completionHandler)]() mutable {
        auto store = defaultStore();
        // Read inside the job, not at the call. If a responder replies at once, as the logging one
        // does, the decision is stored before the next queued request runs, and that one needs no
        // prompt.
        const auto status = store ? store->status(application, mediaType) : AuthorizationStatus::notDetermined;
        if (status != AuthorizationStatus::notDetermined) {
          // Restricted and denied both come out as false.
          if (completion) completion(status == AuthorizationStatus::authorized);
          return;
        }
        const AccessPrompt prompt{application, mediaType};
        // The reply may come long after this job has ended and on another thread, so it owns its
        // prompt and completion and opens a store of its own.
        AccessPromptResponder::current()->answer(prompt, [prompt, completion = std::move(completion)](bool allowed) {
          try {
            if (auto store = defaultStore())
              store->setStatus(prompt.application, prompt.mediaType,
                               allowed ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
          } catch (const std::exception& error) {
            // A failed save does not cost the caller the answer: the completion still runs below,
            // but the decision is not remembered.
            systemLog().error("The " + serviceName(prompt.mediaType) + " decision of " + prompt.application +
                              " could not be stored: " + error.what());
          }
          // Posted, not called directly, so the completion runs on the executor whichever thread
          // replied.
          promptExecutor().post([completion, allowed] {
            if (completion) completion(allowed);
          });
        });
      });
}

// ---- Responders ----

std::shared_ptr<AccessPromptResponder> AccessPromptResponder::current() {
  std::lock_guard lock(responderMutex());
  auto& responder = installedResponder();
  // Also reached after setCurrent(nullptr), which in effect brings the logging responder back.
  if (!responder) responder = std::make_shared<LoggingAccessPromptResponder>();
  return responder;
}

void AccessPromptResponder::setCurrent(std::shared_ptr<AccessPromptResponder> responder) {
  std::lock_guard lock(responderMutex());
  installedResponder() = std::move(responder);
}

void LoggingAccessPromptResponder::answer(const AccessPrompt& prompt, Reply reply) {
  const std::string service = serviceName(prompt.mediaType);
  systemLog().info("Access prompt: " + prompt.application + " asks for the " + service +
                   ". Allowed (to be asked again, run tccutil reset " + service + " " + prompt.application + ").");
  // Replies from inside answer(), so a request handled here does not wait for anybody.
  reply(true);
}

// Without a handler, a prompt that breaks the script prints its description and ends the process.
// A handler that returns lets answer() go on and deny.
ScriptedAccessPromptResponder::ScriptedAccessPromptResponder(FailureHandler onFailure)
    : onFailure_(std::move(onFailure)) {
  if (!onFailure_) {
    onFailure_ = [](const std::string& description) {
      std::fprintf(stderr, "%s\n", description.c_str());
      std::abort();
    };
  }
}

// Prompts still held are denied, so their requests get a completion. The replies are swapped out
// first and called without the lock, since they run code from outside this class.
ScriptedAccessPromptResponder::~ScriptedAccessPromptResponder() {
  std::deque<Reply> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
  }
  for (auto& reply : held) reply(false);
}

void ScriptedAccessPromptResponder::expect(MediaType mediaType, bool allow) {
  std::lock_guard lock(mutex_);
  // Order matters: each prompt is compared with the front of this queue only.
  expected_.push_back({std::move(mediaType), allow});
}

void ScriptedAccessPromptResponder::expectHeld(MediaType mediaType) {
  std::lock_guard lock(mutex_);
  // No value marks a prompt that is to be held.
  expected_.push_back({std::move(mediaType), std::nullopt});
}

// Answers the oldest held prompt, or returns false if none is held. The reply is called after the
// lock is released.
bool ScriptedAccessPromptResponder::answerHeld(bool allow) {
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    reply = std::move(held_.front());
    held_.pop_front();
  }
  reply(allow);
  return true;
}

std::vector<AccessPrompt> ScriptedAccessPromptResponder::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::size_t ScriptedAccessPromptResponder::heldCount() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

// Zero at the end of a test means that the whole script was used up.
std::size_t ScriptedAccessPromptResponder::pendingCount() const {
  std::lock_guard lock(mutex_);
  return expected_.size();
}

// Decides under the lock and calls the reply or the failure handler after releasing it, so either
// may call back into this object.
void ScriptedAccessPromptResponder::answer(const AccessPrompt& prompt, Reply reply) {
  std::string failure;
  std::optional<bool> allow;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(prompt);
    if (expected_.empty()) {
      failure = "Unscripted access prompt for the " + serviceName(prompt.mediaType) + " of " + prompt.application;
    } else if (!(expected_.front().mediaType == prompt.mediaType)) {
      failure = "Access prompt for the " + serviceName(prompt.mediaType) + " where the script expects the " +
                serviceName(expected_.front().mediaType);
      // A mismatch uses up its expectation. With video expected and audio asked for, the next
      // prompt is compared with the entry after it.
      expected_.pop_front();
    } else {
      allow = expected_.front().allow;
      const bool held = !allow;
      expected_.pop_front();
      if (held) {
        // The reply is kept and not called, so the request stays open while the executor goes on
        // with other jobs.
        held_.push_back(std::move(reply));
        return;
      }
    }
  }
  if (!failure.empty()) {
    onFailure_(failure);
    reply(false);
    return;
  }
  // There is a value here, since the held case has already returned.
  reply(*allow);
}

// The present responder is saved before the new one goes in. current() makes a default if none is
// set, so there is always one to restore, and nested scopes have to end in reverse order.
ScopedAccessPromptResponder::ScopedAccessPromptResponder(std::shared_ptr<AccessPromptResponder> responder)
    : previous_(AccessPromptResponder::current()) {
  AccessPromptResponder::setCurrent(std::move(responder));
}

ScopedAccessPromptResponder::~ScopedAccessPromptResponder() { AccessPromptResponder::setCurrent(previous_); }

}  // namespace platform::avfoundation
