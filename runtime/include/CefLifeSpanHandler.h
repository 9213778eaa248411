#pragma once

// A browser's life: popups before they exist, creation, closing.
//
// Order for one browser: OnAfterCreated; on closing, DoClose and then OnBeforeClose. A popup's
// OnBeforePopup runs on its opener's client before the popup exists; it may cancel the popup
// (true), replace or empty its client, change its settings and window information, and set
// the extra information that the popup's page receives.

#include "runtime/include/CefBrowser.h"

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, int /*popup_id*/,
                             const CefString& /*target_url*/, const CefString& /*target_frame_name*/,
                             cef_window_open_disposition_t /*target_disposition*/, bool /*user_gesture*/,
                             const CefPopupFeatures& /*popupFeatures*/, CefWindowInfo& /*windowInfo*/,
                             CefRefPtr<CefClient>& /*client*/, CefBrowserSettings& /*settings*/,
                             CefRefPtr<CefDictionaryValue>& /*extra_info*/, bool* /*no_javascript_access*/) {
    return false;
  }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
  // False lets the runtime close the browser's window itself.
  virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};
