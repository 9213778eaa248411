#pragma once

#include "platform/appkit/Menu.h"

#include <functional>

// The menu item that moves between the public and the beta update lines, or removes a release
// override. Main thread.
namespace Configuration {

// Titles the item by the update track and answers whether it is enabled: "Leave the velto
// Beta" (beta), "Join the velto Beta" (production), "Remove <release> release override" on the
// other tracks while the user default "ReleaseConfiguration" names a release, else the title is
// left and the item is disabled.
bool validateToggleBetaOptInMenuItem(platform::appkit::MenuItem& item);

// Asks in a modal alert, then writes the update override (or removes the release override) and
// calls `checkForUpdates` (the update driver's user check). Declining changes nothing; on the
// engineering, test and alpha tracks without a release override nothing is shown.
void toggleBetaOptIn(const std::function<void()>& checkForUpdates);

}  // namespace Configuration
