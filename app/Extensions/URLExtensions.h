#pragma once

#include "platform/foundation/Url.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace URLExtensions {

// The URL with one query item per pair added after the items it already has, in the map's
// order (which callers must not rely on).
platform::foundation::Url appendingQueryParameters(const platform::foundation::Url& url,
                                                   const std::map<std::string, std::string>& parameters);

// The URL's text as logs may carry it: in the query and in the fragment, every item's value
// whose percent-decoded, lower-cased name contains "token", "password" or "secret", or is
// "code", reads "<redacted>"; everything else stays as written. Any text is taken (one that is
// no URL is treated the same way).
std::string redactedForLogging(std::string_view urlText);

}  // namespace URLExtensions

namespace URLComponentsExtensions {

// The value of the first query item named "token" in any letter case; none when there is no
// such item or it has no value.
std::optional<std::string> authToken(const platform::foundation::Url& url);

}  // namespace URLComponentsExtensions
