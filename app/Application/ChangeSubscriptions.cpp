#include "app/Application/ChangeSubscriptions.h"

#include "app/Application/Application.h"
#include "app/Application/MainMenuCommands.h"
#include "app/Browser/Browser.h"
#include "app/Browser/WebApp.h"
#include "packages/Common/UserDefaultsExtensions.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/foundation/UserDefaults.h"

namespace ChangeSubscriptions {

std::vector<platform::observe::Subscription> subscribeToChangeEvents(std::weak_ptr<MainMenuHost> host,
                                                                     std::shared_ptr<WebApp::Main> mainWebApp) {
  std::vector<platform::observe::Subscription> subscriptions;
  subscriptions.push_back(
      mainWebApp->corvelBridgeIsInitialized.publisher().removeDuplicates().subscribe([host](const bool& initialized) {
        if (!initialized) return;
        platform::concurrency::MainLoop::main().post([host] {
          if (auto strong = host.lock()) strong->setupWithCorvelBridgeInitialized();
        });
      }));
  subscriptions.push_back(mainWebApp->theme.publisher().removeDuplicates().subscribe(
      [](const Browser::Theme& theme) { Application::shared().setAppearance(Browser::appearance(theme)); }));
  std::weak_ptr<WebApp::Main> weakWebApp = mainWebApp;
  subscriptions.push_back(platform::foundation::UserDefaults::standard()
                              ->observe(Common::AppleInterfaceStyle::key)
                              .subscribe([host, weakWebApp](const auto&) {
                                const auto webApp = weakWebApp.lock();
                                if (host.lock() && webApp) {
                                  Application::shared().setAppearance(Browser::appearance(webApp->theme.get()));
                                } else {
                                  Application::shared().setAppearance(nullptr);
                                }
                              }));
  return subscriptions;
}

}  // namespace ChangeSubscriptions
