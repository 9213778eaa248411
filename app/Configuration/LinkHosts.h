#pragma once

#include <optional>
#include <string>

// Settings naming the hosts of the product's links, read from the environment at each call:
//
//   VELTO_MEETING_LINK_HOST_PREFIX   the first letters of a meeting link's host: three ASCII
//                                    letters (compared in lower case)
//   VELTO_UPDATE_HOST                the host of the help pages: letters, digits, "-" and "."
//
// Neither has a built-in value. A value that is not acceptable counts as unset, and why is
// logged once per run at error level.
namespace Configuration {

// Lower-cased; none when unset or refused.
std::optional<std::string> meetingLinkHostPrefix();
std::optional<std::string> updateHost();

// The product's web domain, lower-cased (the browser host's VELTO_WEBAPP_DOMAIN, default
// "velto.app").
std::string webDomain();

}  // namespace Configuration
