/*
 * Two menu-item functions and one toggle share a stored boolean. Toggling inverts that boolean and
 * passes it to the browser host, and validation later reads it back to set the check mark, so no
 * copy is kept in memory. Both menu functions check the item's title before the architecture.
 */
#include "app/PerformanceMenu/BalancedMode.h"

#include "app/Application/HostBridgeInterface.h"
#include "app/Extensions/ProcessExtensions.h"
#include "app/Logger/Logger.h"
#include "platform/foundation/UserDefaults.h"

#include <string>

namespace {

// Empty means no override. The static lives inside the function, so it is constructed on first
// use.
std::string& architectureOverride() {
  static std::string value;
  return value;
}

std::string architecture() {
  if (!architectureOverride().empty()) return architectureOverride();
  return ProcessInfoExtensions::architecture();
}

}  // namespace

BalancedMode::State BalancedMode::toggle() {
  const auto defaults = platform::foundation::UserDefaults::standard();
  const bool balanced = !defaults->boolForKey(kBalancedModeKey);
  // Stored before the host is called, so code reading the default during the reload sees the new
  // value.
  defaults->setBool(kBalancedModeKey, balanced);
  HostBridgeInterface::current()->setBalancedMode(balanced);
  return balanced ? State::on : State::off;
}

void updateAsPerformanceMenuItem(platform::appkit::MenuItem& item) {
  if (item.title() != kPerformanceMenuTitle) {
    Logger().logMessage("Is not Performance menu item.", LogLevel::error);
    return;
  }
  item.setHidden(architecture() == "arm64");
}

bool validateAsBalancedModeMenuItem(platform::appkit::MenuItem& item) {
  // On "arm64", an item with the wrong title therefore logs the title error, not the platform one.
  if (item.title() != kBalancedModeMenuTitle) {
    Logger().logMessage("Is not Balanced Mode menu item.", LogLevel::error);
    return false;
  }
  if (architecture() == "arm64") {
    Logger().logMessage("Balanced Mode is not supported on this platform.", LogLevel::error);
    return false;
  }
  const bool balanced = platform::foundation::UserDefaults::standard()->boolForKey(kBalancedModeKey);
  item.setState(balanced ? platform::appkit::ControlStateValue::on : platform::appkit::ControlStateValue::off);
  return true;
}

void setArchitectureForTesting(std::string architecture) { architectureOverride() = std::move(architecture); }
