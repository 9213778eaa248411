#pragma once

#include "app/Browser/WebApp.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/StatusBar.h"

#include <memory>
#include <string_view>

// Owns the application's status item, whose click pops up a new "Mini Remote" menu over the
// main web app's model. Made once by the application delegate. Main thread only.
class StatusItemManager final : public platform::appkit::ActionTarget,
                                public std::enable_shared_from_this<StatusItemManager> {
 public:
  static constexpr const char* kStatusItemImageName = "StatusItemIcon";

  static std::shared_ptr<StatusItemManager> make(std::shared_ptr<WebApp::Main> webApp);

  const std::shared_ptr<WebApp::Main>& webApp() const { return webApp_; }
  // A square item in the system status bar, made on first use, with the image "StatusItemIcon"
  // and this manager's "showMenu:" on its button.
  const std::shared_ptr<platform::appkit::StatusItem>& statusItem();

  // The button's action: a new menu popped up just below the button.
  void showMenu(platform::appkit::Sender sender);

  bool respondsToSelector(std::string_view selector) const override { return selector == "showMenu:"; }
  bool performAction(std::string_view selector, platform::appkit::Sender sender) override;

 private:
  explicit StatusItemManager(std::shared_ptr<WebApp::Main> webApp) : webApp_(std::move(webApp)) {}

  std::shared_ptr<WebApp::Main> webApp_;
  std::shared_ptr<platform::appkit::StatusItem> statusItem_;
};
