#pragma once

#include "app/Browser/WebApp.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Responder.h"

#include <memory>
#include <string_view>

// The "Mini Remote" menu of the status item: the slide status, the slide moves, and switches of
// the slides, the camera, the presenter's full screen and the gestures, over the main web app's
// model. Built anew for every click, filled when made and again before it shows. Its own
// delegate and the target of its items. Main thread only.
class RemoteControlMenu final : public platform::appkit::Menu,
                                public platform::appkit::MenuDelegate,
                                public platform::appkit::ActionTarget,
                                public platform::appkit::MenuItemValidation {
 public:
  static std::shared_ptr<RemoteControlMenu> make(std::shared_ptr<WebApp::Main> mainWebApp);

  const std::shared_ptr<WebApp::Main>& mainWebApp() const { return mainWebApp_; }

  void menuNeedsUpdate(platform::appkit::Menu& menu) override;
  bool validateMenuItem(platform::appkit::MenuItem& item) override;

  void previousSlide(platform::appkit::Sender sender);
  void nextSlide(platform::appkit::Sender sender);
  void toggleSlideVisible(platform::appkit::Sender sender);
  void toggleCameraEnabled(platform::appkit::Sender sender);
  void togglePresenterFullscreen(platform::appkit::Sender sender);
  void toggleGesturesEnabled(platform::appkit::Sender sender);

  bool respondsToSelector(std::string_view selector) const override;
  bool performAction(std::string_view selector, platform::appkit::Sender sender) override;

 private:
  explicit RemoteControlMenu(std::shared_ptr<WebApp::Main> mainWebApp);
  void updateMenuItems();
  std::shared_ptr<platform::appkit::MenuItem> item(std::string_view title, std::string_view action);

  std::shared_ptr<WebApp::Main> mainWebApp_;
};
