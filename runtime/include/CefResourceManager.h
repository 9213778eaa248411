#pragma once

// Routes resource requests to providers in order. With no provider (the only use here) every
// request continues unchanged and no handler is supplied. Safe to call from any thread.

#include <functional>
#include <mutex>
#include <vector>

#include "runtime/include/CefBrowser.h"
#include "runtime/include/CefRequest.h"
#include "runtime/include/CefResourceHandler.h"

class CefResourceManager : public CefBaseRefCounted {
 public:
  // A provider answers with a handler for the request, or null to pass it on.
  using Provider = std::function<CefRefPtr<CefResourceHandler>(CefRefPtr<CefRequest> request)>;

  CefResourceManager() = default;

  void AddProvider(Provider provider);
  void RemoveAllProviders();

  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback);
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request);

  IMPLEMENT_REFCOUNTING(CefResourceManager);

 private:
  mutable std::mutex mutex_;
  std::vector<Provider> providers_;
};
