#include "app/Onboarding/CameraExtensionHelpers.h"

namespace CameraExtensionHelpers {

const std::shared_ptr<CameraExtensionHost::SystemExtensionStatusHelper>& status() {
  // Kept to the end of the process (never destroyed, so no exit-time order matters).
  static const auto* helper = new std::shared_ptr(
      std::make_shared<CameraExtensionHost::SystemExtensionStatusHelper>(kCameraExtensionIdentifier));
  return *helper;
}

const std::shared_ptr<CameraExtensionHost::SystemExtensionActivationHelper>& activation() {
  static const auto* helper =
      new std::shared_ptr(std::make_shared<CameraExtensionHost::SystemExtensionActivationHelper>(status()));
  return *helper;
}

CameraExtensionHost::SystemExtensionRestartHelper& reboot() {
  static auto* helper = new CameraExtensionHost::SystemExtensionRestartHelper();
  return *helper;
}

}  // namespace CameraExtensionHelpers
