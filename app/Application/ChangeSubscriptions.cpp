/*
 * Turns changes of three values into work for the application: the bridge flag leads to set-up and
 * camera reports, while the page's theme and the system's interface style both end in
 * setAppearance. The flag's callback only posts to the main loop; the set-up runs there and then
 * spawns a task for the asynchronous device calls. Host and web app are captured weakly, so no
 * callback keeps either alive.
 */
#include "app/Application/ChangeSubscriptions.h"

#include "app/Application/Application.h"
#include "app/Application/MainMenuCommands.h"
#include "app/Browser/Browser.h"
#include "app/Browser/WebApp.h"
#include "app/DeviceManager/DeviceManager.h"
#include "packages/Common/UserDefaultsExtensions.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"
#include "platform/foundation/UserDefaults.h"

namespace ChangeSubscriptions {

namespace {

// The page has a bridge again: it hears that this application reads no camera, then the
// permissions not decided yet are asked for.
platform::concurrency::Task<void> reportToThePage(std::shared_ptr<DeviceManager> manager) {
  // The calls are awaited one after the other, so the permission request starts only once the
  // disconnect report has finished. The manager is taken by value, which keeps it alive across
  // both suspensions.
  co_await platform::concurrency::onExecutor(manager->executor(), manager->sendCameraDisconnectEvent());
  co_await platform::concurrency::onExecutor(manager->executor(), manager->requestCaptureDevicePermissions());
}

}  // namespace

std::vector<platform::observe::Subscription> subscribeToChangeEvents(std::weak_ptr<MainMenuHost> host,
                                                                     std::shared_ptr<WebApp::Main> mainWebApp) {
  std::vector<platform::observe::Subscription> subscriptions;
  subscriptions.push_back(
      mainWebApp->corvelBridgeIsInitialized.publisher().removeDuplicates().subscribe([host](const bool& initialized) {
        // A change to false is dropped here but has already passed removeDuplicates, so true,
        // false, true runs the set-up twice, while true, true runs it once.
        if (!initialized) return;
        platform::concurrency::MainLoop::main().post([host] {
          // Locked only when the posted turn runs, because the host may have gone since the flag
          // changed.
          auto strong = host.lock();
          if (!strong) return;
          strong->setupWithCorvelBridgeInitialized();
          if (auto manager = strong->deviceManager())
            platform::concurrency::spawn(platform::concurrency::MainLoop::main().executor(), &reportToThePage,
                                         std::move(manager));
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
