#pragma once

#include "app/Application/CEFApplicationDelegate.h"
#include "platform/appkit/ApplicationDelegate.h"
#include "platform/appkit/InterfaceFile.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Responder.h"

#include <memory>
#include <string_view>

// The application's delegate, as far as start-up needs it: it logs the launch summary when it
// is made, owns the "MainMenu" outlets, hides the Tests menu on the beta and production tracks,
// answers the platform's should-terminate with terminate-now and the Quit command with the
// application's quit request. Main thread only.
class AppDelegate : public platform::appkit::ApplicationDelegate,
                    public CEFApplicationDelegate,
                    public platform::appkit::InterfaceOwner,
                    public platform::appkit::ActionTarget,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  AppDelegate();

  // Outlets that "MainMenu" connects.
  std::shared_ptr<platform::appkit::MenuItem> testsMenuItem;
  std::shared_ptr<platform::appkit::MenuItem> performanceMenuItem;

  bool connectOutlet(std::string_view name, std::shared_ptr<platform::appkit::MenuItem> item) override;
  // Starts a main-thread task that shows the Tests menu only on the engineering, test and alpha
  // tracks.
  void awakeFromNib() override;

  platform::appkit::TerminateReply applicationShouldTerminate(platform::appkit::Application&) override;

  // "menuQuit:": the application's quit request with this delegate as sender.
  bool respondsToSelector(std::string_view selector) const override;
  bool performAction(std::string_view selector, platform::appkit::Sender sender) override;
};
