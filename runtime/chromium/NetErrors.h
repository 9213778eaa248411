#pragma once

// Chromium's network error names ("net::ERR_NAME_NOT_RESOLVED") as the runtime's error codes.

#include <string>
#include <string_view>

#include "runtime/include/CefTypes.h"

namespace runtime::chromium {

// ERR_FAILED for a name this table does not know.
cef_errorcode_t errorCodeForName(std::string_view name);
// "net::ERR_FAILED" for a code this table does not know.
std::string errorNameForCode(cef_errorcode_t code);

// Whether Chromium loads URLs of the scheme itself (http, https, data, about, blob, ...).
bool isBrowserScheme(std::string_view scheme);

}  // namespace runtime::chromium
