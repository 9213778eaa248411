#pragma once

// Loads. For one navigation of a frame: (the request handler's OnBeforeBrowse), for the main
// frame OnLoadingStateChange(loading), OnLoadStart, then OnLoadEnd or OnLoadError, and for the
// main frame OnLoadingStateChange(stopped).

#include "runtime/include/CefBrowser.h"

class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> /*browser*/, bool /*isLoading*/, bool /*canGoBack*/,
                                    bool /*canGoForward*/) {}
  virtual void OnLoadStart(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                           cef_transition_type_t /*transition_type*/) {}
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, int /*httpStatusCode*/) {}
  virtual void OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                           cef_errorcode_t /*errorCode*/, const CefString& /*errorText*/,
                           const CefString& /*failedUrl*/) {}
};
