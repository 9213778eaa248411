#pragma once

#include "runtime/src/Backend.h"
#include "runtime/src/views/ViewImpl.h"

namespace runtime::views {

class BrowserViewImpl final : public ViewImpl<CefBrowserView> {
 public:
  BrowserViewImpl(BrowserCreateParams params, CefRefPtr<CefBrowserViewDelegate> delegate);
  ~BrowserViewImpl() override;

  static CefRefPtr<BrowserViewImpl> forBrowser(int browser_id);

  // CefView: an explicit size becomes the view's preferred size.
  void SetBounds(const CefRect& bounds) override;
  void SetSize(const CefSize& size) override;

  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefView> GetChromeToolbar() override { return nullptr; }
  void SetPreferAccelerators(bool prefer) override { prefer_accelerators_ = prefer; }

  // Called by the backend as the browser comes into being, before OnAfterCreated.
  void browserCreated(CefRefPtr<CefBrowser> browser);
  void browserDestroyed();
  CefRefPtr<CefBrowserViewDelegate> browserViewDelegate() const { return bv_delegate_; }
  const BrowserCreateParams& params() const { return params_; }
  bool preferAccelerators() const { return prefer_accelerators_; }
  cef_chrome_toolbar_type_t toolbarType() const { return toolbar_type_; }
  // Whether the browser accepts the focus (its focus handler's OnSetFocus).
  bool acceptsFocus();

  void onWindowChanged(bool added) override;

 protected:
  CefSize ownPreferredSize() override;

 private:
  BrowserCreateParams params_;
  CefRefPtr<CefBrowserViewDelegate> bv_delegate_;
  CefRefPtr<CefBrowser> browser_;
  bool creating_ = false;
  bool prefer_accelerators_ = false;
  bool has_explicit_size_ = false;
  CefSize explicit_size_;
  cef_chrome_toolbar_type_t toolbar_type_ = CEF_CTT_NONE;
  IMPLEMENT_REFCOUNTING(BrowserViewImpl);
};

}  // namespace runtime::views
