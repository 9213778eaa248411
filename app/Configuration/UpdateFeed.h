#pragma once

#include "platform/foundation/Url.h"

#include <optional>
#include <string>
#include <vector>

// The update feed's address and the facts about this installation that it carries. Main thread
// (the update driver asks before every check).
namespace Configuration {

// The production service API origin (VELTO_SERVICE_ORIGIN_PRODUCTION, whatever service is in
// force) followed by "/public/updates", formed once per run. None when that setting is missing
// or refused; the reason is logged once, at error level.
std::optional<platform::foundation::Url> updatesBaseURL();

// The installation's identifier, the user default "ClientUpdateID": a stored text is returned
// unchanged; without one a new random identifier (36 upper-case characters) is stored first.
std::string clientUpdateID();

// In order: "releaseTrack", "appID" (no value without a bundle identifier), "versionNumber"
// ("0.0.0" by default), "buildNumber" ("0"), "clientUpdateID", then "signature" = "eddsa" and
// "publicKey" only when the bundle holds the update key as a text, then "osVersion" (three
// numbers), "os" = "mac" and "architecture". Built afresh at each read.
std::vector<platform::foundation::QueryItem> updateFeedQueryItems();

inline constexpr const char* kClientUpdateIDKey = "ClientUpdateID";
inline constexpr const char* kUpdatesPath = "/public/updates";

// For tests: the next updatesBaseURL() forms the address again.
void resetUpdatesBaseURLForTesting();

}  // namespace Configuration
