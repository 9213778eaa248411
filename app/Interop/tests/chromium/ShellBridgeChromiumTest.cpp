// The bridge once in a real, headless Chromium: the main window opens through the host's call
// on the default main address, served by this test's scheme handler factory as the internal
// origin is served; the page's bridge initialises, its values land in the model, a native
// change is written back and a query reads it.

#include <gtest/gtest.h>

#include <chrono>

#include "app/Application/HostBridgeInterface.h"
#include "app/Browser/JavaScriptExecutor.h"
#include "app/Browser/WebApp.h"
#include "app/Interop/ShellBridge.h"
#include "app/Interop/tests/RecordingShellBridgeDelegate.h"
#include "app/Interop/tests/chromium/ChromiumShellFixture.h"
#include "browser/HostBridge.h"
#include "browser/MainContext.h"
#include "common/WebAppUrls.h"
#include "platform/appkit/Application.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"

namespace {

constexpr char kPage[] = R"(<!doctype html>
<html><head><title>talk</title></head><body>
<script>
window.CorvelBridge = {
  userId: "u-chromium",
  userEmail: "chromium@example.com",
  presenter_effects: {blur: "Blur"},
  demo_rooms: [{identifier: "r1", title: "Lobby"}],
  presenter_opacity: 1,
  presenter_mask: "circle",
  camera_enabled: false,
  room_hidden: true,
  theme: "dark"
};
window.velto_nativeCallback = function (id, json) { veltoNative.send("nativeCallback", id, json); };
veltoNative.send("bridgeInitialized", "b-chromium", "dark", "beta", ["web_mini_remote"]);
</script></body></html>)";

class ShellBridgeInChromium : public ChromiumShellFixture {
 protected:
  void SetUp() override {
    prepareShell();
    delegate->browserObject = Browser::make();
    platform::appkit::Application::shared().setDelegate(delegate);
    startChromium(kPage);
  }

  void releaseShell() override { platform::appkit::Application::shared().setDelegate({}); }

  std::shared_ptr<RecordingShellBridgeDelegate> delegate = std::make_shared<RecordingShellBridgeDelegate>();
};

TEST_F(ShellBridgeInChromium, ThePagesValuesLandAndANativeChangeIsWrittenBack) {
  EXPECT_EQ(velto::GetWebAppType("http://velto-client/talk"), velto::WebAppType::external)
      << "the internal origin is no main web app, so the test serves the default main address";
  HostBridge::createRootWindow({client::MainContext::Get()->GetMainURL(), false});
  auto browser = delegate->browserObject;
  auto model = browser->mainWebApp();
  ASSERT_TRUE(waitFor([&] {
    return model->corvelBridgeIsInitialized.get() && model->userID.get().has_value() &&
           model->presenterMask.get() == Browser::Mask::circle;
  })) << "the page's values did not arrive";
  EXPECT_EQ(model->build.get(), "b-chromium");
  EXPECT_EQ(model->userEmail.get(), "chromium@example.com");
  EXPECT_EQ(model->presenterEffects.get().at("blur"), "Blur");
  EXPECT_EQ(model->demoRooms.get().at(0).title, "Lobby");
  EXPECT_FALSE(model->cameraEnabled.get());
  EXPECT_FALSE(model->backgroundEnabled.get());
  EXPECT_EQ(model->presenterOpacity.get(), 1.0);

  model->presenterOpacity.set(0.5);
  // The assignment's script runs in the page; a query then reads what the page holds.
  std::optional<std::string> read;
  bool done = false;
  for (int attempt = 0; attempt < 50 && read != "0.5"; ++attempt) {
    done = false;
    platform::concurrency::spawn(
        browser->javaScriptExecutor()->executor(),
        [](std::shared_ptr<Browser::JavaScriptExecutor> js, std::optional<std::string>* out,
           bool* finished) -> platform::concurrency::Task<void> {
          try {
            *out = co_await js->execute<std::string>("return String(CorvelBridge.presenter_opacity)");
          } catch (...) {
            *out = std::nullopt;
          }
          boost::asio::post(platform::concurrency::MainLoop::main().executor(), [finished] { *finished = true; });
        },
        browser->javaScriptExecutor(), &read, &done);
    ASSERT_TRUE(waitFor([&] { return done; })) << "no answer through nativeCallback";
  }
  EXPECT_EQ(read, "0.5");
}

}  // namespace
