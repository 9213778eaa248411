#include "platform/appkit/RunningApplication.h"

#include <unistd.h>

#include "platform/foundation/Bundle.h"

namespace platform::appkit {

std::optional<std::string> RunningApplication::localizedName() const {
  const auto bundle = foundation::Bundle::main();
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    auto name = bundle->stringForInfoDictionaryKey(key);
    if (name && !name->empty()) return name;
  }
  return std::nullopt;
}

pid_t RunningApplication::processIdentifier() const { return ::getpid(); }

}  // namespace platform::appkit
