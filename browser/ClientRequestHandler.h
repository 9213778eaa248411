#pragma once

// The internal resource origin "http://velto-client/": requests for it never leave the process;
// they are answered from the resource pack "velto-client.pak", a ZIP archive in the bundle's
// resources, read afresh for every request.

#include "runtime/include/CefSchemeHandlerFactory.h"

namespace client_request_handler {

inline constexpr char kResourcePackName[] = "velto-client.pak";

// Registers the origin's handler factory for the scheme "http" and the host "velto-client".
void RegisterClientRequestHandlerFactory();

// The factory itself, for callers that register or drive it directly.
CefRefPtr<CefSchemeHandlerFactory> CreateClientRequestHandlerFactory();

}  // namespace client_request_handler
