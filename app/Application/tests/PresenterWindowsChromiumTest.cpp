// The broadcast window once in a real, headless Chromium: the application delegate launches the
// main window (its page served by this test), the page opens the broadcast popup, the delegate's
// manager fits it to 16:9 in the main window's frame and Chromium's window takes those bounds;
// the page's "exitBroadcastMode" closes the popup in Chromium.

#include <gtest/gtest.h>

#include <chrono>

#include "app/Application/AppDelegate.h"
#include "app/Application/Application.h"
#include "app/Application/ApplicationExtensions.h"
#include "app/Application/HostBridgeInterface.h"
#include "app/Browser/JavaScriptExecutor.h"
#include "app/DeviceManager/RecordingDeviceManager.h"
#include "app/Interop/ShellBridge.h"
#include "app/Interop/tests/chromium/ChromiumShellFixture.h"
#include "browser/HostBridge.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using platform::appkit::makeRect;

constexpr char kPage[] = R"(<!doctype html>
<html><head><title>talk</title></head><body>
<script>
window.CorvelBridge = {userId: "u-chromium", theme: "dark"};
window.velto_nativeCallback = function (id, json) { veltoNative.send("nativeCallback", id, json); };
veltoNative.send("bridgeInitialized", "b-chromium", "dark", "beta", []);
</script></body></html>)";

class PresenterWindowsInChromium : public ChromiumShellFixture {
 protected:
  void SetUp() override {
    prepareShell();
    platform::foundation::UserDefaults::standard()->setString("URLOverride", "https://app.velto.app/talk");
    AppDelegate::Services services;
    services.makeDeviceManager = [this](std::shared_ptr<WebApp::Main>) -> std::shared_ptr<DeviceManager> {
      return devices;
    };
    services.moveToApplicationsFolder = [](std::weak_ptr<AppBundleMoverDelegate>) {};
    services.isBenignAppBundleMoverError = [](const std::exception_ptr&) { return true; };
    delegate = std::make_shared<AppDelegate>(std::move(services));
    app.setDelegate(delegate);
    startChromium(kPage);
  }

  void releaseShell() override {
    app.setDelegate({});
    delegate.reset();
    platform::foundation::UserDefaults::standard()->removeObjectForKey("URLOverride");
  }

  // The page's answer to a query (a function body returning a text); none when it gave none.
  std::optional<std::string> query(const std::string& body) {
    std::optional<std::string> answer;
    bool done = false;
    auto js = delegate->browser()->javaScriptExecutor();
    platform::concurrency::spawn(
        js->executor(),
        [](std::shared_ptr<Browser::JavaScriptExecutor> js, std::string body, std::optional<std::string>* out,
           bool* finished) -> platform::concurrency::Task<void> {
          try {
            *out = co_await js->execute<std::string>(body);
          } catch (...) {
            *out = std::nullopt;
          }
          boost::asio::post(platform::concurrency::MainLoop::main().executor(), [finished] { *finished = true; });
        },
        js, body, &answer, &done);
    EXPECT_TRUE(waitFor([&] { return done; })) << "no answer through nativeCallback";
    return answer;
  }

  // Made first, before the browser host asks for the shared application.
  Application& app = Application::shared();
  std::shared_ptr<RecordingDeviceManager> devices = std::make_shared<RecordingDeviceManager>();
  std::shared_ptr<AppDelegate> delegate;
};

TEST_F(PresenterWindowsInChromium, TheBroadcastPopupTakesItsFittedBoundsAndClosesOnExit) {
  delegate->applicationDidFinishLaunching(app);
  ASSERT_TRUE(waitFor([&] { return delegate->browser()->mainWebApp()->corvelBridgeIsInitialized.get(); }))
      << "the main window's page did not initialise its bridge";
  auto main = mainAppWindow(app);
  ASSERT_TRUE(main);
  main->setFrame(makeRect(0, 0, 1280, 800));

  EXPECT_EQ(query("window.broadcast = window.open('about:blank#broadcast'); return 'opened'"), "opened");
  ASSERT_TRUE(waitFor([&] { return delegate->broadcastWindowManager && delegate->broadcastWindowManager->window(); }))
      << "no broadcast window reached the delegate";
  auto popup = delegate->broadcastWindowManager->window();
  EXPECT_EQ(popup->frame(), makeRect(0, 40, 1280, 720));
  // Chromium's window, as the opener reads it: counted from the top of the 1920 x 1080 screen.
  const std::string where =
      "const w = window.broadcast; return w.outerWidth + 'x' + w.outerHeight + '@' + "
      "w.screenX + ',' + w.screenY";
  std::optional<std::string> answer;
  EXPECT_TRUE(waitFor([&] { return (answer = query(where)) == "1280x720@0,320"; })) << answer.value_or("none");

  EXPECT_EQ(query("veltoNative.send('exitBroadcastMode'); return 'sent'"), "sent");
  EXPECT_TRUE(waitFor([&] { return popup->isClosed(); }));
  EXPECT_TRUE(waitFor([&] { return (answer = query("return String(window.broadcast.closed)")) == "true"; }))
      << answer.value_or("none");
  EXPECT_FALSE(delegate->broadcastWindowManager->isPresenting());
}

}  // namespace
