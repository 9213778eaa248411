#pragma once

#include "packages/CameraExtension/CameraExtensionHost/CMIOObjectID.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/observe/CurrentValueSubject.h"
#include "platform/observe/Publisher.h"

#include <memory>
#include <string>

namespace CameraExtensionHost {

// Watches one text property of one object: publishes its current text at creation and again
// after every change notification. The registration ends with the listener.
class PropertyListener : public std::enable_shared_from_this<PropertyListener> {
 public:
  // The domain of a refused registration's error.
  static constexpr const char* kErrorDomain = "app.velto.cameraExtension.propertyListener";
  static constexpr const char* kQueueLabelPrefix = "app.velto.cameraExtension.propertyListener.";

  // Reads the current text ("" when it cannot be read) and registers for changes, delivered on
  // the listener's own queue. A refused registration throws Common::PlatformError (domain
  // kErrorDomain, code 1, "Error <status> adding property listener for <selector>").
  static std::shared_ptr<PropertyListener> make(CMIOObjectID objectID, platform::coremediaio::FourCharCode selector);
  ~PropertyListener();
  PropertyListener(const PropertyListener&) = delete;
  PropertyListener& operator=(const PropertyListener&) = delete;

  const CMIOObjectID& objectID() const { return objectID_; }
  platform::coremediaio::FourCharCode selector() const { return selector_; }
  const platform::concurrency::DispatchQueue& listenerQueue() const { return listenerQueue_; }

  // The last text; subscribers get it at once, then every assignment (an unchanged text too),
  // on the listener's queue.
  std::string propertyValue() const;
  platform::observe::Publisher<std::string> propertyValuePublisher() const { return propertyValue_.publisher(); }

  friend bool operator==(const PropertyListener& a, const PropertyListener& b) {
    return a.objectID_ == b.objectID_ && a.selector_ == b.selector_;
  }

 private:
  PropertyListener(CMIOObjectID objectID, platform::coremediaio::FourCharCode selector, std::string initialValue);
  void changed();

  const CMIOObjectID objectID_;
  const platform::coremediaio::FourCharCode selector_;
  platform::concurrency::DispatchQueue listenerQueue_;
  platform::observe::CurrentValueSubject<std::string> propertyValue_;
  platform::coremediaio::ObjectSystem::ListenerID registration_ = 0;
};

}  // namespace CameraExtensionHost
