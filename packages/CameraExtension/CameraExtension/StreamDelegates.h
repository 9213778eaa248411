#pragma once

#include "platform/coremediaio/ExtensionProperties.h"

#include <memory>

namespace CameraExtension {

class StreamLogger;

// What the source stream asks of its device.
class StreamSourceDelegate {
 public:
  virtual ~StreamSourceDelegate() = default;
  // Return once the device has switched its timer.
  virtual void startStreamingSource() = 0;
  virtual void stopStreamingSource() = 0;
  virtual std::shared_ptr<StreamLogger> streamLogger() const = 0;
};

// What the sink stream asks of its device.
class StreamSinkDelegate {
 public:
  virtual ~StreamSinkDelegate() = default;
  // Return once the device has switched its timer.
  virtual void startStreamingSink(const platform::coremediaio::ExtensionClient& client) = 0;
  virtual void stopStreamingSink() = 0;
};

}  // namespace CameraExtension
