#include "app/DeviceManager/CameraClients.h"

#include "app/Logger/Logger.h"
#include "packages/CameraExtension/CameraExtensionHost/CMIOObjectID.h"

bool CameraClient::isOwnProcess() const {
  return bundleIdentifier && bundleIdentifier->find("app.velto.corvel") != std::string::npos;
}

std::string CameraClient::description() const {
  return "CameraClient(pid: " + std::to_string(pid) + ", sessionID: " + sessionID.string() +
         ", bundleIdentifier: " + bundleIdentifier.value_or("nil") + ", appID: " + details.appID +
         ", appName: " + details.appName +
         ", connectionDate: " + std::to_string(connectionDate.time_since_epoch().count()) + ")";
}

namespace {

class IdleCameraHelper final : public CameraClientWatcher {
 public:
  void start(std::weak_ptr<CameraClientsDelegate>) override {
    Logger().logMessage("The camera's clients are not watched yet.", LogLevel::info);
  }
  void stop() override {}
  std::vector<CameraClient> streamingClients() const override { return {}; }
};

}  // namespace

std::shared_ptr<CameraClientWatcher> PendingCameraClientWatcherFactory::makeCameraHelper(std::uint32_t) {
  return std::make_shared<IdleCameraHelper>();
}

std::set<std::string> PendingCameraClientWatcherFactory::applicationTitles(
    const std::vector<CameraClient>& clients) const {
  std::set<std::string> names;
  for (const auto& client : clients) names.insert(client.localizedName.value_or(client.details.appName));
  return names;
}

std::optional<std::uint32_t> CoreMediaIOCameraDevices::deviceID(const platform::foundation::Uuid& uuid) {
  const auto device = CameraExtensionHost::CMIODeviceID::deviceID(uuid);
  if (!device) return std::nullopt;
  return device->value();
}

platform::concurrency::Task<std::optional<std::uint32_t>> CoreMediaIOCameraDevices::retrieveDeviceID(
    platform::foundation::Uuid uuid, std::int64_t attempts, platform::concurrency::Duration interval) {
  std::optional<std::uint32_t> found;
  try {
    const auto device = co_await CameraExtensionHost::CMIODeviceID::retrieveDeviceID(uuid, attempts, interval);
    found = device.value();
  } catch (const CameraExtensionHost::CMIODeviceID::DeviceIDRetrievalError&) {
  }
  co_return found;
}
