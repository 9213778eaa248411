#pragma once

#include "platform/coremediaio/ExtensionStream.h"
#include "platform/coremediaio/Types.h"
#include "platform/foundation/Uuid.h"

#include <set>
#include <string>
#include <vector>

namespace platform::coremediaio::detail {

enum class ObjectKind { device, stream };

// A device or stream of the client side as its provider described it.
struct ObjectRecord {
  ObjectID id = kObjectUnknown;
  ObjectKind kind = ObjectKind::device;
  std::string service;
  foundation::Uuid uuid;
  ObjectID parent = kObjectUnknown;
  bool alive = false;
  std::string name;
  std::string uniqueID;                      // devices: the legacy identifier the provider gave, else the UUID's text
  std::set<std::string> properties;          // what the device or stream source declares
  std::set<std::string> providerProperties;  // devices: what their provider declares
  std::vector<ObjectID> streams;             // devices
  ExtensionStream::Direction direction = ExtensionStream::Direction::source;  // streams
};

}  // namespace platform::coremediaio::detail
