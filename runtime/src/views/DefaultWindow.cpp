#include "runtime/src/views/Views.h"

namespace runtime::views {
namespace {

class DefaultPopupDelegate final : public CefWindowDelegate {
 public:
  DefaultPopupDelegate(CefRefPtr<BrowserViewImpl> view, CefRect bounds) : view_(std::move(view)), bounds_(bounds) {}

  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    window->AddChildView(view_);
    window->Show();
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow> /*window*/) override { view_ = nullptr; }
  CefRect GetInitialBounds(CefRefPtr<CefWindow> /*window*/) override { return bounds_; }
  bool CanClose(CefRefPtr<CefWindow> /*window*/) override {
    auto browser = view_ ? view_->GetBrowser() : nullptr;
    return !browser || browser->GetHost()->TryCloseBrowser();
  }

 private:
  CefRefPtr<BrowserViewImpl> view_;
  CefRect bounds_;
  IMPLEMENT_REFCOUNTING(DefaultPopupDelegate);
};

}  // namespace

CefRefPtr<WindowImpl> createDefaultPopupWindow(CefRefPtr<BrowserViewImpl> view, const CefRect& bounds) {
  return WindowImpl::create(new DefaultPopupDelegate(std::move(view), bounds));
}

void closeAllWindows() {
  // Shutdown closes without asking.
  for (auto& w : WindowImpl::openWindows()) w->forceClose();
}

}  // namespace runtime::views
