#pragma once

#include "packages/CameraExtension/CameraExtensionHost/PropertyListener.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/Executor.h"
#include "platform/observe/Subscription.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CameraExtensionHost {

// Follows a source stream's "scpi": the text present at creation, then every later text, as a
// list of process identifiers (in text order, duplicates kept, malformed items skipped) given to
// the handler on `queue` (or a serial queue of its own, "StreamingClientsListener"). Delivery
// ends with the record.
struct StreamingClientsListener {
  using StreamingClientsHandler = std::function<void(const std::vector<std::int32_t>& pids)>;

  // Throws the error of a refused registration (PropertyListener::make).
  StreamingClientsListener(CMIOObjectID streamID, std::optional<platform::concurrency::Executor> queue,
                           StreamingClientsHandler streamingClientsHandler);

  std::shared_ptr<PropertyListener> listener;
  std::shared_ptr<platform::observe::Subscription> cancellable;

  friend bool operator==(const StreamingClientsListener& a, const StreamingClientsListener& b) {
    return *a.listener == *b.listener && a.cancellable == b.cancellable;
  }

 private:
  std::shared_ptr<platform::concurrency::DispatchQueue> ownQueue_;
};

// The process identifiers of one "scpi" text.
std::vector<std::int32_t> parseStreamingClients(const std::string& text);

}  // namespace CameraExtensionHost
