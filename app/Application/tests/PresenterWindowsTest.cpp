// The application delegate over the in-process browser host: the page's broadcast and
// speaker-notes popups are Views windows whose platform windows the window managers shape, and
// what the managers do to those platform windows reaches the Views windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/Application/AppDelegate.h"
#include "app/Application/Application.h"
#include "app/Application/ApplicationExtensions.h"
#include "app/CameraAccessory/CameraExtensionTitleBarAccessoryViewController.h"
#include "app/DeviceManager/RecordingDeviceManager.h"
#include "app/Interop/ShellBridge.h"
#include "app/Interop/tests/ShellHostFixture.h"
#include "browser/ShellSink.h"
#include "common/WebAppUrls.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using platform::appkit::makeRect;
using platform::appkit::Window;

class PresenterWindowsEndToEnd : public shelltesting::ShellHostFixture {
 protected:
  void SetUp() override {
    ShellHostFixture::SetUp();
    ShellBridge::installHostSink();
    platform::foundation::UserDefaults::standard()->setString("URLOverride", "https://app.velto.app/talk");
    AppDelegate::Services services;
    services.makeDeviceManager = [this](std::shared_ptr<WebApp::Main>) -> std::shared_ptr<DeviceManager> {
      return devices;
    };
    services.moveToApplicationsFolder = [](std::weak_ptr<AppBundleMoverDelegate>) {};
    services.isBenignAppBundleMoverError = [](const std::exception_ptr&) { return true; };
    // The application's own camera accessory, from its interface file in the bundle.
    std::filesystem::copy_file(
        std::filesystem::path(VELTO_SOURCE_DIR) / "resources/CameraExtensionTitleBarAccessoryViewController.json",
        platform::foundation::Bundle::main()->bundleURL() / "CameraExtensionTitleBarAccessoryViewController.json");
    services.makeCameraExtensionTitleBarAccessory = []() -> std::shared_ptr<CameraExtensionTitleBarAccessory> {
      return CameraExtensionTitleBarAccessoryViewController::make();
    };
    delegate = std::make_shared<AppDelegate>(std::move(services));
    app.setDelegate(delegate);
  }
  void TearDown() override {
    for (const auto& w : app.orderedWindows()) w->close();
    settle();
    app.setDelegate({});
    delegate.reset();
    client::shell::SetSink(nullptr);
    platform::foundation::UserDefaults::standard()->removeObjectForKey("URLOverride");
    ShellHostFixture::TearDown();
  }

  // The launch up to the main window's finished load; the main window.
  std::shared_ptr<Window> launch() {
    delegate->applicationDidFinishLaunching(app);
    EXPECT_TRUE(pumpUntil([&] { return mainFrame() != nullptr; }));
    if (auto frame = mainFrame()) driver().finishLoad(frame);
    EXPECT_TRUE(pumpUntil([&] { return !logLinesWith("Finished main app setup.").empty(); }));
    return mainAppWindow(app);
  }
  // The Views window whose platform window this is; null when it has none (any more).
  CefRefPtr<CefWindow> viewsWindowOf(const std::shared_ptr<Window>& native) {
    for (const auto& w : driver().windows())
      if (driver().nativeWindow(w) == native) return w;
    return nullptr;
  }
  std::shared_ptr<Window> openPopup(const std::string& url) {
    const auto result = driver().openPopup(mainFrame(), url);
    settle();
    auto popup = driver().popupBrowser(result.popup_id);
    EXPECT_TRUE(popup) << url;
    return popup ? windowWithBrowser(popup) : nullptr;
  }
  // The platform window that shows the browser, as the shell's bridge finds it.
  static std::shared_ptr<Window> windowWithBrowser(CefRefPtr<CefBrowser> browser) {
    auto* view = static_cast<platform::appkit::View*>(browser->GetHost()->GetWindowHandle());
    auto* window = view ? view->window() : nullptr;
    return window ? window->shared_from_this() : nullptr;
  }

  // Made first, before the browser host asks for the shared application.
  Application& app = Application::shared();
  std::shared_ptr<RecordingDeviceManager> devices = std::make_shared<RecordingDeviceManager>();
  std::shared_ptr<AppDelegate> delegate;
};

TEST_F(PresenterWindowsEndToEnd, TheBroadcastPopupIsShapedAndClosedByExitBroadcastMode) {
  auto main = launch();
  ASSERT_TRUE(main);
  main->setFrame(makeRect(0, 0, 1280, 800));

  auto popup = openPopup(velto::urls::BroadcastUrl);
  ASSERT_TRUE(popup);
  ASSERT_TRUE(delegate->broadcastWindowManager);
  EXPECT_EQ(delegate->broadcastWindowManager->window(), popup);
  EXPECT_EQ(popup->className(), "NativeWidgetMacNSWindow");
  EXPECT_EQ(popup->frame(), makeRect(0, 40, 1280, 720));
  EXPECT_EQ(popup->styleMask(), 32782u);
  EXPECT_EQ(popup->collectionBehavior(), 128u);
  EXPECT_EQ(popup->minSize(), (platform::appkit::Size{512, 288}));
  EXPECT_EQ(popup->frameAutosaveName(), "BroadcastWindow");
  EXPECT_TRUE(popup->isKeyWindow());
  // The Views window follows: its bounds count from the top of the 1920 x 1080 screen.
  auto views = viewsWindowOf(popup);
  ASSERT_TRUE(views);
  EXPECT_EQ(views->GetBounds(), CefRect(0, 1080 - 760, 1280, 720));
  popup->toggleFullScreen(nullptr);
  EXPECT_TRUE(views->IsFullscreen());
  popup->toggleFullScreen(nullptr);
  EXPECT_FALSE(views->IsFullscreen());

  // "Enter Broadcast Mode" asks the page again while the window is open.
  driver().sendProcessMessage(mainFrame(), "enterBroadcastMode");
  ASSERT_TRUE(pumpUntil([&] {
    const auto commands = pageCommands();
    return std::find(commands.begin(), commands.end(), "gApp.openBroadcastWindow()") != commands.end();
  }));

  // "Exit Broadcast Mode" closes it through the Views window, and the shell ends broadcasting.
  driver().sendProcessMessage(mainFrame(), "exitBroadcastMode");
  ASSERT_TRUE(pumpUntil([&] { return popup->isClosed(); }));
  settle();
  EXPECT_FALSE(viewsWindowOf(popup));
  EXPECT_FALSE(delegate->broadcastWindowManager->isPresenting());
  EXPECT_EQ(logLinesWith("Closing broadcast window.").size(), 1u);
  EXPECT_TRUE(main->isKeyWindow());
}

TEST_F(PresenterWindowsEndToEnd, TheSpeakerNotesPopupFloatsUntilThePageClosesIt) {
  ASSERT_TRUE(launch());
  auto popup = openPopup(velto::urls::MiniRemoteUrl + "dark");
  ASSERT_TRUE(popup);
  ASSERT_TRUE(delegate->remoteControlWindowManager);
  EXPECT_EQ(delegate->remoteControlWindowManager->window(), popup);
  EXPECT_EQ(popup->title(), "Speaker Notes");
  EXPECT_EQ(popup->level(), platform::appkit::floatingWindowLevel);
  EXPECT_EQ(popup->collectionBehavior(), 264450u);
  EXPECT_EQ(popup->frameAutosaveName(), "WebRemoteWindow");
  const auto cover = delegate->remoteControlWindowManager->loadingView();
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->superview(), popup->contentView());

  // Its own camera accessory, in its title bar exactly while it is wider than 750 points.
  auto accessory = std::dynamic_pointer_cast<CameraExtensionTitleBarAccessoryViewController>(
      delegate->remoteControlWindowManager->titlebarAccessoryViewController());
  ASSERT_TRUE(accessory);
  auto inTitleBar = [&] {
    const auto& list = popup->titlebarAccessoryViewControllers();
    return std::find(list.begin(), list.end(), accessory) != list.end();
  };
  popup->setFrame(makeRect(100, 100, 751, 500));
  EXPECT_TRUE(inTitleBar());
  popup->setFrame(makeRect(100, 100, 750, 500));
  EXPECT_FALSE(inTitleBar());
  popup->setFrame(makeRect(100, 100, 751, 500));
  EXPECT_TRUE(inTitleBar());
  EXPECT_EQ(delegate->remoteControlWindowManager->titlebarAccessoryViewController(), accessory);

  // Its page's load takes the loading view away.
  const auto browsers = driver().browsers();
  auto remote =
      std::find_if(browsers.begin(), browsers.end(), [&](const auto& b) { return windowWithBrowser(b) == popup; });
  ASSERT_NE(remote, browsers.end());
  driver().finishLoad((*remote)->GetMainFrame());
  ASSERT_TRUE(pumpUntil([&] { return cover->superview() == nullptr; }));

  // The page closes its window: presenting ends.
  (*remote)->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(pumpUntil([&] { return popup->isClosed(); }));
  settle();
  EXPECT_FALSE(delegate->remoteControlWindowManager->isPresenting());
  EXPECT_FALSE(delegate->remoteControlWindowManager->loadingView());
}

}  // namespace
