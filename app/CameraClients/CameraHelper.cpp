/*
 * Keeps the list of processes that read the camera's source stream, tells a delegate who came and
 * went, and passes the camera extension's log lines to the logger. After start(), each list of
 * process identifiers arrives on the main loop, where update() compares it with the stored
 * clients, stores the new list and then calls the delegate. Log lines take a separate path through
 * a throttle. stop() ends the client listener first, reports the remaining clients as gone on the
 * main loop, and ends the log listener last. Two mutexes guard the listeners and the delegate.
 */
#include "app/CameraClients/CameraHelper.h"

#include "app/Extensions/ProcessExtensions.h"
#include "app/Logger/Logger.h"
#include "packages/CameraExtension/CameraExtensionCommon/LogConstants.h"
#include "packages/CameraExtension/CameraExtensionHost/Connector.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

using platform::concurrency::Task;

// Matched anywhere in a bundle identifier, so identifiers that extend it count as our own too.
constexpr std::string_view kOwnBundleIdentifierPart = "app.velto.corvel";
constexpr std::string_view kPluginSuffix = " Helper (Plugin)";
constexpr std::string_view kExtensionLinePrefix = "veltoCameraExt--> ";

const std::string& throttledMessage() {
  static const std::string message(CameraExtensionCommon::LogConstants::bufferRetriesFailed);
  return message;
}

// Falls back step by step: the running application's identifiers, then the bare process name with
// an empty identifier, then two empty strings when the name lookup throws. A client is therefore
// still listed when nothing is known about it.
StreamingClient::Details makeDetails(const std::shared_ptr<const platform::appkit::RunningApplication>& application,
                                     pid_t pid) {
  if (application) return {application->bundleIdentifier().value_or(""), application->localizedName().value_or("")};
  try {
    return {"", PidExtensions::processName(pid)};
  } catch (const std::exception&) {
    return {"", ""};
  }
}

std::string lowercased(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can have outside ASCII.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The search resumes where the cut was made, so adjacent occurrences go too. The part must not be
// empty, or the loop would not end.
std::string removingAll(std::string text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

// Touched on the main thread only; kept for the life of the process.
std::vector<StreamingClient>& unresolvedStreamingClients() {
  static auto* clients = new std::vector<StreamingClient>();
  return *clients;
}

// Empty both for a process with no running application and for an application without an
// identifier.
std::optional<std::string> bundleIdentifierOf(const StreamingClient& client) {
  return client.application ? client.application->bundleIdentifier() : std::nullopt;
}

// Logs a client once: titles can be asked for repeatedly, and a client whose process or bundle
// identifier is already in the list is skipped.
void logErrorMessage(const std::string& message, const StreamingClient& client) {
  auto& unresolved = unresolvedStreamingClients();
  const auto bundleID = bundleIdentifierOf(client);
  for (const auto& known : unresolved)
    if (known.pid == client.pid || bundleIdentifierOf(known) == bundleID) return;
  unresolved.push_back(client);
  const auto bundleURL = client.application ? client.application->bundleURL() : std::nullopt;
  Logger().logMessage(message + ", Bundle ID: " + bundleID.value_or("nil") +
                          ", Bundle URL: " + (bundleURL ? "file://" + bundleURL->string() + "/" : std::string("nil")) +
                          ", Process ID: " + std::to_string(client.pid),
                      LogLevel::error);
}

}  // namespace

// ---- StreamingClient ----

std::string StreamingClient::Details::json() const {
  return boost::json::serialize(boost::json::object{{"appID", appID}, {"appName", appName}});
}

// A client without a known application is not ours, so the delegate hears about it.
bool StreamingClient::isOwnProcess() const {
  const auto bundleID = bundleIdentifierOf(*this);
  return bundleID && bundleID->find(kOwnBundleIdentifierPart) != std::string::npos;
}

// Applications are equal when they are the same object, both null, or equal by value. The date and
// session are compared as well, so a process that reconnects is a different client.
bool operator==(const StreamingClient& a, const StreamingClient& b) {
  const bool sameApplication =
      a.application == b.application || (a.application && b.application && *a.application == *b.application);
  return sameApplication && a.connectionDate == b.connectionDate && a.pid == b.pid && a.sessionID == b.sessionID &&
         a.details == b.details;
}

// ---- CameraHelper ----

CameraHelper::CameraHelper(CameraExtensionHost::CMIODeviceID deviceID, const platform::concurrency::Clock& clock)
    : clock_(clock),
      deviceID_(deviceID),
      noBufferLogMessageThrottle_(
          throttledMessage(), 60.0,
          [](const std::string& line, Common::Throttle::Count count) {
            return line + " (Throttled: " + std::to_string(count) + ")";
          },
          clock) {
  // A helper without a source stream cannot exist: the constructor throws, and start() can use the
  // identifier unchecked.
  auto source = deviceID_.streamID(kSourceStreamName);
  if (!source)
    throw CameraExtensionHost::Connector::Error(
        CameraExtensionHost::Connector::Error::failedRetrievingSourceStreamID{kSourceStreamName});
  sourceStreamID_ = *source;
}

void CameraHelper::start(std::shared_ptr<CameraHelperDelegate> delegate) {
  Logger().logMessage("Starting camera helper.", LogLevel::info);
  // The helper must already be owned by a shared_ptr. Otherwise this pointer is empty and both
  // callbacks do nothing.
  std::weak_ptr<CameraHelper> weakSelf = weak_from_this();
  std::weak_ptr<CameraHelperDelegate> weakDelegate = delegate;
  // Marks this run's client updates as wanted. A callback still queued on the main loop after the
  // token is gone finds it expired and returns.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> weakToken = token;
  CameraExtensionHost::StreamingClientsListener clients(
      sourceStreamID_, platform::concurrency::MainLoop::main().executor(),
      [weakSelf, weakDelegate, weakToken](const std::vector<std::int32_t>& pids) {
        auto self = weakSelf.lock();
        if (!self || weakToken.expired()) return;
        self->update(pids, weakDelegate);
      });
  {
    std::lock_guard lock(listenersMutex_);
    streamingClientsListener_.reset();
    streamingClientsListener_.emplace(std::move(clients));
    // On a second start this drops the earlier token, so late updates from the replaced listener
    // are ignored.
    updatesToken_ = token;
  }
  CameraExtensionHost::LogListener log(sourceStreamID_, [weakSelf](const std::string& line) {
    if (auto self = weakSelf.lock()) self->relay(line);
  });
  {
    std::lock_guard lock(listenersMutex_);
    logListener_.reset();
    logListener_.emplace(std::move(log));
  }
  std::lock_guard lock(delegateMutex_);
  // Stored for stopOnMain() and delegate(); updates use the weak pointer captured above and do not
  // wait for this. The caller has to keep the delegate alive.
  delegate_ = std::move(delegate);
}

std::shared_ptr<CameraHelperDelegate> CameraHelper::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

// Works by process identifier. With 10 and 11 stored and 11 and 12 arriving, 12 is added, 11 keeps
// its date and session, and 10 is removed.
void CameraHelper::update(const std::vector<std::int32_t>& pids, const std::weak_ptr<CameraHelperDelegate>& delegate) {
  std::set<pid_t> oldSet;
  const auto old = streamingClients_.get();
  for (const auto& client : old) oldSet.insert(client.pid);
  // The set also merges identifiers that are reported twice.
  const std::set<pid_t> newSet(pids.begin(), pids.end());

  std::vector<StreamingClient> added;
  for (pid_t pid : newSet) {
    if (oldSet.contains(pid)) continue;
    StreamingClient client;
    client.application = platform::appkit::RunningApplication::withProcessIdentifier(pid);
    client.connectionDate = clock_.wallNow();
    client.pid = pid;
    client.sessionID = platform::foundation::Uuid::random();
    client.details = makeDetails(client.application, pid);
    added.push_back(std::move(client));
  }
  // New clients come first, in ascending process order, followed by the kept ones in their old
  // order.
  std::vector<StreamingClient> list = added;
  std::vector<StreamingClient> removed;
  for (const auto& client : old) (newSet.contains(client.pid) ? list : removed).push_back(client);
  // Stored before the delegate is called, so a delegate that reads the list sees the new one. It
  // is stored even when the delegate has gone.
  streamingClients_.set(std::move(list));

  auto target = delegate.lock();
  if (!target) return;
  // The last argument tells whether nobody was streaming before: if two clients arrive on an empty
  // list, both calls pass true. For removals it tells whether nobody is left.
  for (const auto& client : added)
    if (!client.isOwnProcess()) target->streamingClientConnected(*this, client, oldSet.empty());
  for (const auto& client : removed)
    if (!client.isOwnProcess()) target->streamingClientDisconnected(*this, client, newSet.empty());
}

// The throttle gets the line as it came; an empty result means the line is held back. The
// extension's prefix is cut only from what passes.
void CameraHelper::relay(const std::string& line) {
  auto passed = noBufferLogMessageThrottle_.add(line);
  if (!passed) return;
  Logger().logMessage(removingAll(std::move(*passed), kExtensionLinePrefix), LogLevel::info, LoggerTargets::all,
                      std::string("CameraExtension"));
}

Task<void> CameraHelper::stop() {
  Logger().logMessage("Stopping camera helper.", LogLevel::info);
  {
    std::lock_guard lock(listenersMutex_);
    streamingClientsListener_.reset();
  }
  // Keeps the helper alive across the suspension below, even if its owner lets go meanwhile.
  auto self = shared_from_this();
  co_await platform::concurrency::onExecutor(platform::concurrency::MainLoop::main().executor(), stopOnMain(self));
  std::lock_guard lock(listenersMutex_);
  logListener_.reset();
}

// Runs on the main loop, as update() does, so the two cannot overlap. Dropping the token first
// disarms updates that are still queued there.
Task<void> CameraHelper::stopOnMain(std::shared_ptr<CameraHelper> self) {
  {
    std::lock_guard lock(self->listenersMutex_);
    self->updatesToken_.reset();
  }
  const auto clients = self->streamingClients_.get();
  // delegate() releases its mutex before returning, so the delegate can call back into the helper
  // without a deadlock.
  if (auto target = self->delegate()) {
    for (const auto& client : clients)
      if (!client.isOwnProcess()) target->streamingClientDisconnected(*self, client, true);
  }
  // An already empty list is not set again, which spares a needless assignment.
  if (!clients.empty()) self->streamingClients_.set({});
  std::lock_guard lock(self->delegateMutex_);
  self->delegate_.reset();
  co_return;
}

std::string CameraHelper::applicationTitle(std::string_view processName) {
  // Returns before the table below is tried: "Example Helper (Plugin)" becomes "Example" and is
  // not renamed further.
  if (processName.find(kPluginSuffix) != std::string_view::npos)
    return removingAll(std::string(processName), kPluginSuffix);
  static const std::pair<std::string_view, std::string_view> renames[] = {
      {"BlueJeans", "BlueJeans"},
      {"GoToMeeting", "GoToMeeting"},
      {"Safari Graphics and Media", "Safari"},
      {"QuickTime Player", "QuickTime"},
      {"caphost", "Zoom"},
      {"zoom.us", "Zoom"},
      {"avconferenced", "FaceTime"},
  };
  // The whole name has to match, whatever its case: "CapHost" gives "Zoom", but "caphost2" comes
  // back unchanged.
  const auto name = lowercased(processName);
  for (const auto& [key, title] : renames)
    if (lowercased(key) == name) return std::string(title);
  return std::string(processName);
}

// Several processes of one application give one title. Names are returned as found, without
// applicationTitle(). Call it on the main thread, because a failed lookup touches the list of
// unresolved clients.
std::set<std::string> CameraHelper::applicationTitles(const std::vector<StreamingClient>& clients) {
  std::set<std::string> titles;
  for (const auto& client : clients) {
    if (client.application && client.application->localizedName()) {
      titles.insert(*client.application->localizedName());
      continue;
    }
    try {
      titles.insert(PidExtensions::processName(client.pid));
    } catch (const std::exception& error) {
      logErrorMessage(std::string("Failed retrieving streaming client app name: ") + error.what(), client);
      // The client still counts, but all those without a name share this one entry.
      titles.insert("An application");
    }
  }
  return titles;
}
