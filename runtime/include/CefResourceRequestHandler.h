#pragma once

#include "runtime/include/CefBrowser.h"
#include "runtime/include/CefRequest.h"
#include "runtime/include/CefResourceHandler.h"

class CefResourceRequestHandler : public virtual CefBaseRefCounted {
 public:
  // Called on the IO thread.
  virtual cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                                  CefRefPtr<CefRequest> /*request*/,
                                                  CefRefPtr<CefCallback> /*callback*/) {
    return RV_CONTINUE;
  }
  virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> /*browser*/,
                                                           CefRefPtr<CefFrame> /*frame*/,
                                                           CefRefPtr<CefRequest> /*request*/) {
    return nullptr;
  }
  // Set allow_os_execution to hand a URL of an unknown scheme to the operating system.
  virtual void OnProtocolExecution(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefRequest> /*request*/, bool& /*allow_os_execution*/) {}
};
