/*
 * Builds requests and errors, and passes requests and observers on to the process's current
 * System. The manager and the workspace hold no state of their own: their calls fetch the system
 * from one slot guarded by systemMutex, then use it with that mutex released. The slot is filled
 * with a DaemonSystem on first use unless another system was installed.
 */
#include "platform/systemextensions/SystemExtensions.h"

#include "platform/systemextensions/DaemonSystem.h"
#include "platform/systemextensions/System.h"

#include <any>
#include <utility>

namespace platform::systemextensions {
namespace {

const std::string* textOf(const foundation::UserInfo& userInfo, std::string_view key) {
  const auto found = userInfo.find(key);
  if (found == userInfo.end()) return nullptr;
  // The pointer form of any_cast gives null for an entry of another type instead of throwing, so
  // callers treat it like a missing one. The result points into userInfo and must not outlive it.
  return std::any_cast<std::string>(&found->second);
}

std::mutex systemMutex;

// Returns a reference to the slot itself, so hold systemMutex for as long as it is used.
std::shared_ptr<System>& systemSlot() {
  static std::shared_ptr<System> slot;
  return slot;
}

}  // namespace

OSSystemExtensionError::OSSystemExtensionError(int code, foundation::UserInfo userInfo)
    : code_(code), userInfo_(std::move(userInfo)) {
  // Reads the member, as the parameter has been moved from by now. With code 4 and no text, the
  // result ends in "(OSSystemExtensionErrorDomain error 4.)". Storing the text lets what() return
  // a pointer that lives as long as the error.
  if (const auto* text = textOf(userInfo_, NSLocalizedDescriptionKey)) {
    localizedDescription_ = *text;
  } else {
    localizedDescription_ =
        "The operation couldn’t be completed. (" + std::string(kDomain) + " error " + std::to_string(code_) + ".)";
  }
}

std::optional<std::string> OSSystemExtensionError::localizedRecoverySuggestion() const {
  if (const auto* text = textOf(userInfo_, NSLocalizedRecoverySuggestionErrorKey)) return *text;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> OSSystemExtensionError::textEntries() const {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, value] : userInfo_) {
    if (const auto* text = std::any_cast<std::string>(&value)) entries.emplace_back(key, *text);
  }
  return entries;
}

// The words equal the "request" values of the submit message; keep the two in step. The last
// return serves values outside the enum.
const char* toString(OSSystemExtensionRequest::Kind kind) {
  switch (kind) {
    case OSSystemExtensionRequest::Kind::activation:
      return "activation";
    case OSSystemExtensionRequest::Kind::deactivation:
      return "deactivation";
    case OSSystemExtensionRequest::Kind::properties:
      return "properties";
  }
  return "unknown";
}

OSSystemExtensionRequest::OSSystemExtensionRequest(Kind kind, std::string identifier, concurrency::Executor queue)
    : kind_(kind), identifier_(std::move(identifier)), queue_(std::move(queue)) {}

OSSystemExtensionRequestRef OSSystemExtensionRequest::activationRequestForExtension(std::string identifier,
                                                                                    concurrency::Executor queue) {
  // The concrete class fixes the kind and the class name; shared ownership from the start is what
  // shared_from_this needs.
  return std::make_shared<OSSystemExtensionActivationRequest>(std::move(identifier), std::move(queue));
}

OSSystemExtensionRequestRef OSSystemExtensionRequest::deactivationRequestForExtension(std::string identifier,
                                                                                      concurrency::Executor queue) {
  return std::make_shared<OSSystemExtensionDeactivationRequest>(std::move(identifier), std::move(queue));
}

OSSystemExtensionRequestRef OSSystemExtensionRequest::propertiesRequestForExtension(std::string identifier,
                                                                                    concurrency::Executor queue) {
  return std::make_shared<OSSystemExtensionPropertiesRequest>(std::move(identifier), std::move(queue));
}

std::shared_ptr<OSSystemExtensionRequestDelegate> OSSystemExtensionRequest::delegate() const {
  std::lock_guard lock(mutex_);
  // Gives the caller an owner that keeps the delegate alive while in use, or null once it is gone
  // or when none was set.
  return delegate_.lock();
}

void OSSystemExtensionRequest::setDelegate(std::weak_ptr<OSSystemExtensionRequestDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

bool OSSystemExtensionRequest::isKindOfClass(std::string_view name) const {
  return name == className() || name == "OSSystemExtensionRequest";
}

OSSystemExtensionManager& OSSystemExtensionManager::sharedManager() {
  static OSSystemExtensionManager manager;
  return manager;
}

void OSSystemExtensionManager::submitRequest(const OSSystemExtensionRequestRef& request) {
  System::shared()->submitRequest(request);
}

OSSystemExtensionsWorkspace& OSSystemExtensionsWorkspace::sharedWorkspace() {
  static OSSystemExtensionsWorkspace workspace;
  return workspace;
}

void OSSystemExtensionsWorkspace::addObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer) {
  System::shared()->addObserver(observer);
}

void OSSystemExtensionsWorkspace::removeObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer) {
  System::shared()->removeObserver(observer);
}

std::shared_ptr<System> System::shared() {
  std::lock_guard lock(systemMutex);
  auto& slot = systemSlot();
  // Built under the lock, so two threads asking first get one client. The mutex is not recursive:
  // a constructor that called shared() would deadlock.
  if (!slot) slot = std::make_shared<DaemonSystem>();
  return slot;
}

void System::setShared(std::shared_ptr<System> system) {
  std::lock_guard lock(systemMutex);
  // Callers that already fetched the old system keep it through their shared_ptr. If the slot held
  // the last reference, its destructor runs here with the mutex held.
  systemSlot() = std::move(system);
}

ScopedSystem::ScopedSystem(std::shared_ptr<System> system) {
  std::lock_guard lock(systemMutex);
  // One lock covers reading and writing, so no other install slips in between. A null previous_
  // means the slot was empty.
  previous_ = std::exchange(systemSlot(), std::move(system));
}

ScopedSystem::~ScopedSystem() {
  std::lock_guard lock(systemMutex);
  // Nested scopes must end in reverse order, or a system already replaced comes back. Restoring
  // null empties the slot, and the next shared() makes a new DaemonSystem.
  systemSlot() = std::move(previous_);
}

}  // namespace platform::systemextensions
