#pragma once

#include "packages/CameraExtension/CameraExtensionHost/PropertyListener.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/observe/Subscription.h"

#include <functional>
#include <memory>
#include <string>

namespace CameraExtensionHost {

// Follows a source stream's "logg" (push mode): each later text, split on ">//<", gives one call
// of the handler per line (empty lines included) on the listener's own queue ("LogListener"). The
// text present at creation is not delivered. Delivery ends with the record.
struct LogListener {
  using MessageHandler = std::function<void(const std::string& line)>;

  // Throws the error of a refused registration (PropertyListener::make).
  LogListener(CMIOObjectID streamID, MessageHandler messageHandler);

  std::shared_ptr<platform::concurrency::DispatchQueue> queue;
  std::shared_ptr<PropertyListener> listener;
  std::shared_ptr<platform::observe::Subscription> cancellable;

  friend bool operator==(const LogListener& a, const LogListener& b) {
    return a.queue == b.queue && *a.listener == *b.listener && a.cancellable == b.cancellable;
  }
};

// The lines of one "logg" text.
std::vector<std::string> splitLogMessages(const std::string& text);

}  // namespace CameraExtensionHost
