#pragma once

// Handlers for requests of one scheme (and optionally one host name), registered process-wide.

#include "runtime/include/CefBrowser.h"
#include "runtime/include/CefRequest.h"
#include "runtime/include/CefResourceHandler.h"

class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
 public:
  // Called on the IO thread for each request; null leaves the request to the runtime's own
  // handling. browser and frame are null for requests that no browser made.
  virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               const CefString& scheme_name, CefRefPtr<CefRequest> request) = 0;
};

// Registers the factory for the scheme and host name (empty: every host), both compared
// case-insensitively; replaces an earlier factory for the same pair, and a null factory removes
// it. The most specific registration (scheme and host before scheme alone) answers a request.
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();
