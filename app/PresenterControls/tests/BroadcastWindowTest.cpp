/*
 * Tests how BroadcastWindowManager shapes a popup, shows and hides its title bar, reacts to the
 * broadcast-mode notifications and copes with a frame that isn't a normal number. The tests use
 * real windows, user defaults and the default notification center, so state is shared through
 * those and the fixture has to clean up after each test. A typical test makes a popup, hands it to
 * the manager through make(), triggers an event and reads the result from the window itself.
 */
#include "app/Logger/tests/LoggerFixture.h"
#include "app/PresenterControls/BroadcastWindowManager.h"
#include "app/ScreenShare/PresenterNotifications.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

using platform::appkit::makeRect;
using platform::appkit::Rect;
using platform::appkit::Window;

class BroadcastWindow : public LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    platform::foundation::Bundle::setMain(
        std::make_shared<platform::foundation::Bundle>(std::filesystem::path(VELTO_SOURCE_DIR) / "resources"));
  }
  void TearDown() override {
    // The manager goes first, so that closing the leftover windows no longer reaches it. The loop
    // is then drained while the bundle and the logger are still in place for late work.
    manager.reset();
    for (const auto& w : platform::appkit::Application::shared().orderedWindows()) w->close();
    pump();
    platform::foundation::Bundle::setMain(nullptr);
    settle();
    setLoggerForTesting(nullptr);
  }
  static void pump() { platform::concurrency::MainLoop::main().runUntilIdle(); }

  // A popup as the browser host makes it: titled, closable, resizable, shown.
  std::shared_ptr<Window> popup(Rect frame = makeRect(300, 300, 640, 480)) {
    auto w = Window::create(frame, "NativeWidgetMacNSWindow",
                            platform::appkit::windowStyleTitled | platform::appkit::windowStyleClosable |
                                platform::appkit::windowStyleResizable);
    w->makeKeyAndOrderFront();
    return w;
  }
  // The callback stands for asking for the page: it counts the calls and returns null, so a test
  // can see that the page was asked for without having one.
  void make(std::shared_ptr<Window> w, Rect defaultFrame = makeRect(0, 0, 1280, 800)) {
    manager = BroadcastWindowManager::make(std::move(w), defaultFrame, [this] {
      ++pageAsked;
      return std::shared_ptr<WebApp::Main>();
    });
  }
  // The title bar's opacity: 1 shown, 0 hidden; -1 without a title bar.
  static double titlebarAlpha(Window& w) {
    // The title bar is a sibling of the content view, so the search goes through the content
    // view's superview.
    for (const auto& v : w.contentView()->superview()->subviews())
      if (v->className() == "NSTitlebarContainerView") return v->alphaValue();
    return -1;
  }
  // Drains the main loop after posting, so work the notification queued there has run before the
  // caller checks anything.
  void post(const platform::foundation::NotificationName& name) {
    platform::foundation::NotificationCenter::defaultCenter().post(platform::foundation::Notification(name));
    pump();
  }
  std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : fileMessages())
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }

  std::shared_ptr<BroadcastWindowManager> manager;
  int pageAsked = 0;
};

TEST_F(BroadcastWindow, TheFirstWindowGetsItsShapeFromTheMainWindowOrFromItsSavedFrame) {
  auto w = popup();
  make(w);
  // The largest 16:9 frame centered in the default one: 1280 * 9 / 16 = 720, and the 80 points
  // left of the 800 are split evenly, giving y = 40.
  EXPECT_EQ(w->frame(), makeRect(0, 40, 1280, 720));
  EXPECT_EQ(w->styleMask(), 32782u);
  EXPECT_EQ(w->collectionBehavior(), 128u);
  EXPECT_EQ(w->minSize(), (platform::appkit::Size{512, 288}));
  EXPECT_EQ(w->aspectRatio(), (platform::appkit::Size{16, 9}));
  EXPECT_EQ(w->title(), "Broadcast");
  EXPECT_TRUE(isBroadcastWindow(*w));
  EXPECT_EQ(titlebarAlpha(*w), 0);
  ASSERT_TRUE(manager->trackingArea());
  EXPECT_EQ(manager->trackingArea()->options(), 129u);
  EXPECT_EQ(manager->trackingArea()->rect(), w->contentView()->visibleRect());
  EXPECT_EQ(w->contentView()->trackingAreas().size(), 1u);
  EXPECT_TRUE(manager->isPresenting());

  // The next window starts from the frame saved under "BroadcastWindow".
  platform::foundation::UserDefaults::standard()->setString(Window::frameDefaultsKey("BroadcastWindow"),
                                                            "200 100 1000 700");
  auto next = popup();
  manager->setWindow(next);
  // The saved frame is fitted in the same way: 1000 * 9 / 16 = 562.5, and half of the remaining
  // 137.5 raises y from 100 to 168.75.
  EXPECT_EQ(next->frame(), makeRect(200, 168.75, 1000, 562.5));
  // Taking a saved frame leaves the manager's default frame as it was given.
  EXPECT_EQ(manager->defaultFrame(), makeRect(0, 0, 1280, 800));
}

TEST_F(BroadcastWindow, TheTitleBarShowsWhileThePointerIsOverTheWindowAndInFullScreen) {
  auto w = popup();
  make(w);
  manager->trackingArea()->mouseEntered();
  EXPECT_EQ(titlebarAlpha(*w), 1);
  manager->trackingArea()->mouseExited();
  EXPECT_EQ(titlebarAlpha(*w), 0);
  w->toggleFullScreen(nullptr);
  EXPECT_EQ(titlebarAlpha(*w), 1);
  // The same event hid the title bar a few lines above; in full screen it must not.
  manager->trackingArea()->mouseExited();
  EXPECT_EQ(titlebarAlpha(*w), 1) << "kept in full screen";
  w->toggleFullScreen(nullptr);
  EXPECT_EQ(titlebarAlpha(*w), 0);

  // Becoming key again restores the style; a resize makes a new tracking area.
  w->setStyleMask(32783);
  // Showing another popup takes the key status from w, so that making w key again is a real
  // change. The title bar is shown in between to prove that becoming key hides it.
  auto other = popup();
  manager->trackingArea()->mouseEntered();
  w->makeKeyAndOrderFront();
  EXPECT_EQ(w->styleMask(), 32782u);
  EXPECT_EQ(titlebarAlpha(*w), 0);
  const auto area = manager->trackingArea();
  // Already 16:9 (1024 * 9 / 16 = 576), so the new area's rect can be compared with plain numbers.
  // A count of one area afterwards shows that the old one was removed.
  w->setFrame(makeRect(0, 0, 1024, 576));
  EXPECT_NE(manager->trackingArea(), area);
  EXPECT_EQ(manager->trackingArea()->rect(), makeRect(0, 0, 1024, 576));
  EXPECT_EQ(w->contentView()->trackingAreas().size(), 1u);
}

TEST_F(BroadcastWindow, BroadcastModeAsksThePageAndClosesTheWindow) {
  auto w = popup();
  make(w);
  post(PresenterNotifications::enterBroadcastMode);
  EXPECT_EQ(pageAsked, 1) << "also while a window is open";
  post(PresenterNotifications::exitBroadcastMode);
  EXPECT_TRUE(w->isClosed());
  EXPECT_FALSE(manager->isPresenting());
  // The test's own pointer keeps the closed window alive, so its title bar can still be read.
  EXPECT_EQ(titlebarAlpha(*w), 1) << "shown before closing";
  post(PresenterNotifications::exitBroadcastMode);  // none open: nothing
  post(PresenterNotifications::enterBroadcastMode);
  EXPECT_EQ(pageAsked, 2);
  // No window is open here, as the page callback gave none, so this covers closing with nothing to
  // close.
  manager->closeWindow();
}

TEST_F(BroadcastWindow, NonNormalFramesAreLeftAndLoggedTwiceAtMost) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto w = popup(makeRect(0, 40, 1280, 720));
  // Only x is NaN, so the fitted frame keeps its other numbers: y = 40, 1280 by 720. The popups
  // already have that size, which is what the window must still have at the end.
  make(w, Rect{{nan, 0}, {1280, 800}});
  // Never a saved frame, so each window starts from the default frame.
  for (int i = 0; i < 2; ++i) {
    platform::foundation::UserDefaults::standard()->removeObjectForKey(Window::frameDefaultsKey("BroadcastWindow"));
    manager->setWindow(popup(makeRect(0, 40, 1280, 720)));
  }
  const auto logged = lines("Failed to set window frame because of non-normal frame (");
  // Three windows were set, one by make() and two in the loop, yet only two lines are logged and
  // the counter stops at 2. Each line carries its number, the frame that was wanted and the
  // window's present frame.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("(1): (NaN, 40.0, 1280.0, 720.0) (0.0, 40.0, 1280.0, 720.0)"), std::string::npos)
      << logged[0];
  EXPECT_NE(logged[1].find("(2): "), std::string::npos);
  EXPECT_EQ(manager->nonNormalFrameErrorCount(), 2);
  EXPECT_EQ(manager->window()->frame(), makeRect(0, 40, 1280, 720));
  EXPECT_EQ(manager->window()->styleMask(), 32782u) << "the rest still applies";
}

TEST_F(BroadcastWindow, SuppressedManagementLeavesTheWindowAsItWasButExitStillClosesIt) {
  // Set before the manager is made, so that its very first window is already left alone.
  platform::foundation::UserDefaults::standard()->setBool(kSuppressBroadcastWindowManagementKey, true);
  auto w = popup();
  const auto style = w->styleMask();
  make(w);
  EXPECT_EQ(w->frame(), makeRect(300, 300, 640, 480));
  EXPECT_EQ(w->styleMask(), style);
  EXPECT_EQ(w->frameAutosaveName(), "");
  // The window is recognized by its frame autosave name, which stays empty when management is
  // suppressed.
  EXPECT_FALSE(isBroadcastWindow(*w));
  EXPECT_EQ(titlebarAlpha(*w), 1);
  EXPECT_FALSE(manager->trackingArea());
  // Changes the style, then moves the key status away and back, the same steps that restore 32782
  // in a managed window. Here the changed style must stay.
  w->setStyleMask(style | platform::appkit::windowStyleMiniaturizable);
  popup();
  w->makeKeyAndOrderFront();
  EXPECT_NE(w->styleMask(), 32782u) << "becoming key is not observed";
  post(PresenterNotifications::exitBroadcastMode);
  EXPECT_TRUE(w->isClosed());
  EXPECT_FALSE(manager->isPresenting());
}

}  // namespace
