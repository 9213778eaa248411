#pragma once

#include <cstdint>

#include "runtime/include/CefBrowser.h"

class CefMediaAccessCallback : public virtual CefBaseRefCounted {
 public:
  // Grants the media kinds in allowed_permissions (cef_media_access_permission_types_t bits).
  virtual void Continue(std::uint32_t allowed_permissions) = 0;
  virtual void Cancel() = 0;
};

class CefPermissionPromptCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(cef_permission_request_result_t result) = 0;
};

class CefPermissionHandler : public virtual CefBaseRefCounted {
 public:
  // True when the handler answers (now or later) through the callback.
  virtual bool OnRequestMediaAccessPermission(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                              const CefString& /*requesting_origin*/,
                                              std::uint32_t /*requested_permissions*/,
                                              CefRefPtr<CefMediaAccessCallback> /*callback*/) {
    return false;
  }
  virtual bool OnShowPermissionPrompt(CefRefPtr<CefBrowser> /*browser*/, std::uint64_t /*prompt_id*/,
                                      const CefString& /*requesting_origin*/, std::uint32_t /*requested_permissions*/,
                                      CefRefPtr<CefPermissionPromptCallback> /*callback*/) {
    return false;
  }
  virtual void OnDismissPermissionPrompt(CefRefPtr<CefBrowser> /*browser*/, std::uint64_t /*prompt_id*/,
                                         cef_permission_request_result_t /*result*/) {}
};
