#pragma once

// The camera extension's process-wide helpers, each made on first use: the status helper for
// "app.velto.corvel.extension", the activation helper built on it (neither with a failure
// handler) and the restart helper. Main thread only.

#include <memory>

#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionHelpers.h"
#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionRestartHelper.h"

namespace CameraExtensionHelpers {

inline constexpr const char* kCameraExtensionIdentifier = "app.velto.corvel.extension";

const std::shared_ptr<CameraExtensionHost::SystemExtensionStatusHelper>& status();
const std::shared_ptr<CameraExtensionHost::SystemExtensionActivationHelper>& activation();
CameraExtensionHost::SystemExtensionRestartHelper& reboot();

}  // namespace CameraExtensionHelpers
