/*
 * Mirrors one text property of a CoreMediaIO object into an observable value. make() reads the
 * text, registers a change block and returns the listener; each notification then runs changed()
 * on the listener's queue, which reads the property again and publishes it.
 */
#include "packages/CameraExtension/CameraExtensionHost/PropertyListener.h"

namespace CameraExtensionHost {

namespace cmio = platform::coremediaio;

PropertyListener::PropertyListener(CMIOObjectID objectID, cmio::FourCharCode selector, std::string initialValue)
    : objectID_(objectID),
      selector_(selector),
      listenerQueue_(kQueueLabelPrefix + std::to_string(selector)),
      propertyValue_(std::move(initialValue)) {}

std::shared_ptr<PropertyListener> PropertyListener::make(CMIOObjectID objectID, cmio::FourCharCode selector) {
  auto initial = objectID.stringProperty(selector).value_or("");
  std::shared_ptr<PropertyListener> listener(new PropertyListener(objectID, selector, std::move(initial)));
  // The block holds only a weak reference. A strong one would let the registration keep the
  // listener alive, and the destructor that removes the registration would never run.
  std::weak_ptr<PropertyListener> weak = listener;
  const cmio::OSStatus status = objectID.system().addPropertyListenerBlock(
      objectID.value(), cmio::PropertyAddress{selector, cmio::kScopeGlobal, cmio::kElementMain},
      listener->listenerQueue_.executor(),
      [weak](const std::vector<cmio::PropertyAddress>&) {
        // A notification queued for a listener that has ended does nothing.
        if (auto self = weak.lock()) self->changed();
      },
      &listener->registration_);
  if (status != cmio::Status::ok) {
    // Zero means not registered, so the destructor, which runs as the exception leaves, does not
    // try to remove a refused registration.
    listener->registration_ = 0;
    throw Common::PlatformError(
        kErrorDomain, 1, {},
        "Error " + std::to_string(status) + " adding property listener for " + std::to_string(selector));
  }
  return listener;
}

PropertyListener::~PropertyListener() {
  if (registration_ != 0) objectID_.system().removePropertyListenerBlock(registration_);
}

void PropertyListener::changed() {
  auto text = objectID_.stringProperty(selector_);
  // An unreadable property keeps the last published text; only the first read in make() falls back
  // to "".
  if (!text) return;
  propertyValue_.send(std::move(*text));
}

std::string PropertyListener::propertyValue() const { return propertyValue_.value(); }

}  // namespace CameraExtensionHost
