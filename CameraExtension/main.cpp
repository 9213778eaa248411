// The camera extension: publishes the virtual camera's provider and serves it until the
// system ends the process.

#include "CameraExtension/VirtualCameraExtension.h"
#include "packages/CameraExtension/CameraExtension/FatalError.h"
#include "packages/CameraExtension/CameraExtension/ProviderSource.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/coremediaio/ExtensionProvider.h"

#include <sys/resource.h>

#include <memory>
#include <string>

namespace {

// Keeps the provider, its device, streams and timers for the life of the process.
CameraExtension::ProviderSource* providerSource = nullptr;

// Every client costs a descriptor and every frame in flight one more: the soft limit goes up to
// the hard one.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main() {
  raiseDescriptorLimit();
  auto configuration = std::make_shared<const VirtualCameraExtension::CorvelConfiguration>();
  providerSource = new CameraExtension::ProviderSource(configuration, std::nullopt);

  auto provider = providerSource->provider();
  if (!provider) CameraExtension::fatalError("Terminating because provider is nil.");

  try {
    platform::coremediaio::ExtensionProvider::startService(provider, VirtualCameraExtension::kExtensionIdentifier);
  } catch (const std::exception& error) {
    CameraExtension::fatalError(std::string("Failed starting camera extension: ") + error.what());
  }

  platform::concurrency::MainLoop::main().run();
  return 0;
}
