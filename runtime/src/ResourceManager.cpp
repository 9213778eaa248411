/*
 * Finds a handler for a request by asking the registered providers in the order they were added
 * and taking the first non-null answer. The list is guarded by mutex_.
 */
#include "runtime/include/CefResourceManager.h"

void CefResourceManager::AddProvider(Provider provider) {
  std::lock_guard lock(mutex_);
  providers_.push_back(std::move(provider));
}

void CefResourceManager::RemoveAllProviders() {
  std::lock_guard lock(mutex_);
  providers_.clear();
}

cef_return_value_t CefResourceManager::OnBeforeResourceLoad(CefRefPtr<CefBrowser> /*browser*/,
                                                            CefRefPtr<CefFrame> /*frame*/,
                                                            CefRefPtr<CefRequest> /*request*/,
                                                            CefRefPtr<CefCallback> /*callback*/) {
  return RV_CONTINUE;
}

CefRefPtr<CefResourceHandler> CefResourceManager::GetResourceHandler(CefRefPtr<CefBrowser> /*browser*/,
                                                                     CefRefPtr<CefFrame> /*frame*/,
                                                                     CefRefPtr<CefRequest> request) {
  std::vector<Provider> providers;
  {
    std::lock_guard lock(mutex_);
    // Providers run on a copy, outside the lock, so one that adds or removes providers doesn't
    // deadlock; its change counts from the next request.
    providers = providers_;
  }
  for (auto& p : providers)
    if (auto handler = p(request)) return handler;
  // Null means that no provider claimed the request.
  return nullptr;
}
