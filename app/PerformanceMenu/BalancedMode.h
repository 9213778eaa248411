#pragma once

#include "platform/appkit/Menu.h"

// Balanced mode: the main web app runs at 24 frames per second while it is on, 30 while it is
// off. The switch is the user default "balanceMode" (absent: off); turning it over reloads the
// main web app's main frame with the matching "fps" through the browser host. Offered only where
// the machine's architecture is not "arm64". Main thread.
struct BalancedMode {
  enum class State { on, off };

  // Flips and stores the switch, then asks the browser host to reload with its frame rate
  // (whether or not there is a page to reload). Returns the new state.
  static State toggle();
};

inline constexpr const char* kBalancedModeKey = "balanceMode";
inline constexpr const char* kPerformanceMenuTitle = "Performance";
inline constexpr const char* kBalancedModeMenuTitle = "Balanced Mode";

// The Performance item: hidden on "arm64", shown elsewhere. An item titled otherwise is left as
// it is and "Is not Performance menu item." is logged at error level.
void updateAsPerformanceMenuItem(platform::appkit::MenuItem& item);

// The Balanced Mode item: its check mark shows the switch and it is enabled; disabled with an
// error line when it is titled otherwise or the architecture is "arm64".
bool validateAsBalancedModeMenuItem(platform::appkit::MenuItem& item);

// For tests: the architecture the two menu items see; empty goes back to the machine's.
void setArchitectureForTesting(std::string architecture);
