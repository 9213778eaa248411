/*
 * Covers windows and what surrounds them: the application's front-to-back list, frames and their
 * saved form, the titlebar, first responders, animation groups, named colours and notifications.
 * Windows join the shared application's list when they are created and leave it when closed, so
 * each test has to close its own, through the fixture or by hand. The list, user defaults, main
 * bundle and notification centre are shared by the tests, which is why the order of setup and
 * cleanup matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/appkit/AnimationContext.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/ViewController.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

namespace platform::appkit {
namespace {

class AppKitWindows : public ::testing::Test {
 protected:
  // Without this, the exact lists compared in the tests would also hold windows of earlier ones.
  void TearDown() override {
    for (const auto& w : Application::shared().orderedWindows()) w->close();
  }
};

TEST_F(AppKitWindows, ApplicationListsOpenWindowsFrontToBack) {
  auto a = Window::create(makeRect(0, 0, 100, 100));
  auto b = Window::create(makeRect(10, 10, 100, 100), "NativeWidgetMacNSWindow");
  auto c = Window::create(makeRect(20, 20, 100, 100));
  auto& app = Application::shared();
  // Creating a window puts it at the front even before it is shown, so the newest comes first.
  EXPECT_EQ(app.orderedWindows(), (std::vector<std::shared_ptr<Window>>{c, b, a}));
  EXPECT_EQ(app.mainWindow(), nullptr);  // nothing shown yet

  a->orderFront();
  EXPECT_EQ(app.orderedWindows().front(), a);
  // Ordering front is enough to make a window the main one; it need not become key.
  EXPECT_EQ(app.mainWindow(), a);
  b->orderOut();  // hidden windows keep their place
  EXPECT_EQ(app.orderedWindows().size(), 3u);

  b->close();
  EXPECT_EQ(app.orderedWindows(), (std::vector<std::shared_ptr<Window>>{a, c}));
  b->orderFront();  // a closed window stays out
  EXPECT_FALSE(b->isVisible());
  EXPECT_EQ(b->className(), "NativeWidgetMacNSWindow");
}

TEST_F(AppKitWindows, FrameStaysWithinTheMinimumSizeAndContentViewFollows) {
  auto w = Window::create(makeRect(5, 6, 300, 200));
  EXPECT_EQ(w->contentView()->window(), w.get());
  // A new minimum applies to the present frame at once: the width grows from 300 to 400, while the
  // height of 200 is already above 100.
  w->setMinSize({400, 100});
  EXPECT_EQ(w->frame(), makeRect(5, 6, 400, 200));
  w->setFrame(makeRect(0, 0, 50, 50));
  // Each side is raised by itself, 50 to 400 and 50 to 100, and the origin stays as asked.
  EXPECT_EQ(w->frame(), makeRect(0, 0, 400, 100));
  EXPECT_EQ(w->contentView()->frame(), makeRect(0, 0, 400, 100));
}

TEST_F(AppKitWindows, WindowClassesAreLookedUpByName) {
  auto& app = Application::shared();
  // Holds only while no other test in the process has registered this name.
  EXPECT_FALSE(app.isWindowClassLoaded("SomeFrameworkWindow"));
  app.registerWindowClass("SomeFrameworkWindow");
  EXPECT_TRUE(app.isWindowClassLoaded("SomeFrameworkWindow"));
}

TEST_F(AppKitWindows, ATitledWindowsFrameViewHoldsTheTitlebarAndItsButtons) {
  auto w = Window::create(makeRect(0, 0, 500, 300));
  View* frameView = w->contentView()->superview();
  ASSERT_NE(frameView, nullptr);
  EXPECT_EQ(frameView->window(), w.get());
  // Only the titlebar is listed. The content view names the frame view as its superview without
  // being among its subviews.
  ASSERT_EQ(frameView->subviews().size(), 1u);
  const auto titlebar = frameView->subviews().front();
  EXPECT_EQ(titlebar->className(), "NSTitlebarContainerView");
  EXPECT_EQ(titlebar->frame().size.width, 500);
  for (auto type :
       {Window::ButtonType::closeButton, Window::ButtonType::miniaturizeButton, Window::ButtonType::zoomButton}) {
    View* button = w->standardWindowButton(type);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isDescendantOf(titlebar.get()));
  }
  // A button the window does not have gives null, so callers have to check.
  EXPECT_EQ(w->standardWindowButton(Window::ButtonType::toolbarButton), nullptr);
  // The content view cannot leave its frame.
  w->contentView()->removeFromSuperview();
  EXPECT_EQ(w->contentView()->superview(), frameView);

  // A style change adds or removes the titlebar but keeps the frame view, so the pointer taken
  // above can still be used.
  w->setStyleMask(windowStyleBorderless);
  EXPECT_TRUE(frameView->subviews().empty());
  EXPECT_EQ(w->standardWindowButton(Window::ButtonType::closeButton), nullptr);
  w->setStyleMask(kStandardWindowStyle | windowStyleFullScreen);
  EXPECT_EQ(frameView->subviews().front()->className(), "NSTitlebarContainerView");
  // Writing the bit as a number pins the value of the style constant, not just its name.
  EXPECT_EQ(w->styleMask() & 0x4000u, 0x4000u);
}

TEST_F(AppKitWindows, FramesAreSavedByNameInTheUserDefaultsAndRestored) {
  auto a = Window::create(makeRect(10, 20, 600, 400));
  // With nothing saved under the name, the call reports false and leaves the frame alone.
  EXPECT_FALSE(a->setFrameUsingName("Main"));
  EXPECT_EQ(a->frame(), makeRect(10, 20, 600, 400));
  // From here on each new frame is saved under the name, so the name has to be set before the
  // frame that is to be kept.
  a->setFrameAutosaveName("Main");
  a->setFrame(makeRect(30, 40, 700, 500));
  // Four numbers for the frame, x, y, width and height, followed by four for the screen: origin 0
  // 0 and size 1920 by 1080.
  EXPECT_EQ(foundation::UserDefaults::standard()->stringForKey("NSWindow Frame Main"), "30 40 700 500 0 0 1920 1080");

  auto b = Window::create(makeRect(0, 0, 100, 100));
  EXPECT_TRUE(b->setFrameUsingName("Main"));
  EXPECT_EQ(b->frame(), makeRect(30, 40, 700, 500));
  // A saved text that is no frame is not used.
  foundation::UserDefaults::standard()->setString("NSWindow Frame Broken", "a b c");
  EXPECT_FALSE(b->setFrameUsingName("Broken"));
}

TEST_F(AppKitWindows, CentringUsesTheMainScreen) {
  auto w = Window::create(makeRect(0, 0, 1036, 680));
  w->center();
  // Half of what the 1920 by 1080 screen leaves over on each axis: (1920 - 1036) / 2 = 442 and
  // (1080 - 680) / 2 = 200.
  EXPECT_EQ(w->frame(), makeRect(442, 200, 1036, 680));
}

TEST_F(AppKitWindows, TheFirstResponderIsAViewOfTheWindowOrTheWindowItself) {
  auto w = Window::create(makeRect(0, 0, 100, 100));
  auto other = Window::create(makeRect(0, 0, 100, 100));
  auto field = std::make_shared<View>();
  auto holder = std::make_shared<View>();
  holder->addSubview(field);
  w->contentView()->addSubview(holder);
  // The field sits two levels below the content view; any depth will do as long as the view is in
  // this window's tree.
  EXPECT_TRUE(w->makeFirstResponder(field.get()));
  EXPECT_EQ(w->firstResponder(), field.get());
  // Refused because the field belongs to the tree of w.
  EXPECT_FALSE(other->makeFirstResponder(field.get()));
  holder->removeFromSuperview();  // the responder leaves with its superview
  EXPECT_EQ(w->firstResponder(), nullptr);
  // Null asks for no view as responder and is accepted even when there is none to give up.
  EXPECT_TRUE(w->makeFirstResponder(nullptr));
}

TEST_F(AppKitWindows, AViewControllersWindowHasItsViewAndTitle) {
  auto view = std::make_shared<View>(makeRect(0, 0, 320, 240));
  auto controller = std::make_shared<ViewController>(view, "Onboarding");
  auto w = Window::withContentViewController(controller);
  // The window takes its size from the view, 320 by 240, since no frame is passed in.
  EXPECT_EQ(w->frame().size, (Size{320, 240}));
  EXPECT_EQ(w->title(), "Onboarding");
  // The controller's view is placed inside the content view and does not replace it.
  EXPECT_EQ(view->superview(), w->contentView());
  EXPECT_EQ(w->contentViewController(), controller);
  EXPECT_EQ(w->styleMask(), kStandardWindowStyle);
}

TEST_F(AppKitWindows, AnAnimationGroupAppliesItsChangesAtOnce) {
  auto view = std::make_shared<View>();
  bool completed = false;
  AnimationContext::runAnimationGroup(
      [&](AnimationContext& context) {
        // The duration is only recorded. Nothing waits for 0.2 seconds: the alpha value is already
        // 0 inside the group.
        context.setDuration(0.2);
        view->animator().setAlphaValue(0);
        EXPECT_EQ(view->alphaValue(), 0);
      },
      [&] { completed = true; });
  // The completion has run by the time the call returns, which also makes it fine for both lambdas
  // to capture locals by reference.
  EXPECT_TRUE(completed);
  EXPECT_EQ(AnimationContext::lastGroupDuration(), 0.2);
}

TEST(AppKitColors, ColourAssetsComeFromTheMainBundle) {
  const auto bundle = velto::testing::homeDir() / "Colors.app";
  std::filesystem::create_directories(bundle / "Contents/Resources");
  std::ofstream(bundle / "Contents/Info.json") << "{}";
  std::ofstream(bundle / "Contents/Resources/Colors.json")
      << R"({"BackgroundColor": {"red": 0.1, "green": 0.2, "blue": 0.3},)"
      << R"( "Broken": {"red": 2, "green": 0, "blue": 0}, "Half": {"red": 1, "green": 1, "blue": 1, "alpha": 0.5}})";
  foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(bundle));
  // The asset gives no alpha, so it comes out as 1, fully opaque.
  EXPECT_EQ(Color::named("BackgroundColor"), (Color{"BackgroundColor", 0.1, 0.2, 0.3, 1}));
  EXPECT_EQ(Color::named("Half")->alpha, 0.5);
  // A red of 2 lies outside 0 to 1. The whole colour is then refused, not clamped.
  EXPECT_FALSE(Color::named("Broken"));
  EXPECT_FALSE(Color::named("Missing"));
  // The main bundle is process-wide, so it is taken out again for the tests that follow.
  foundation::Bundle::setMain(nullptr);
}

}  // namespace
}  // namespace platform::appkit

namespace platform::appkit {
namespace {

TEST(AppKitWindowNotifications, ClosingAndResizingArePostedAndTheCloseButtonAsksTheOwner) {
  std::vector<std::string> seen;
  // With no name given the handler hears other notifications too, so it has to filter by name
  // itself.
  auto observer = foundation::NotificationCenter::defaultCenter().addObserver(
      std::nullopt, nullptr, std::nullopt, [&](const foundation::Notification& n) {
        if (n.name() != NSWindowWillCloseNotification && n.name() != NSWindowDidResizeNotification) return;
        // The object may be of another type or an empty pointer; both are recorded as "?" and
        // would show up in the comparison.
        const auto* window = n.objectAs<std::shared_ptr<Window>>();
        seen.push_back(n.name() + " " + ((window && *window) ? (*window)->title() : "?"));
      });
  auto window = Window::create(makeRect(10, 20, 300, 200));
  window->setTitle("w");
  std::vector<Rect> frames;
  // This handler hears moves as well as resizes, unlike the resize notification, so it gets two
  // calls for the three frames set below.
  window->setFrameChangeHandler([&](const Rect& frame) { frames.push_back(frame); });
  window->setFrame(makeRect(30, 20, 300, 200));  // moved: no resize
  window->setFrame(makeRect(30, 20, 400, 200));
  window->setFrame(makeRect(30, 20, 400, 200));  // unchanged: nothing
  EXPECT_EQ(frames, (std::vector<Rect>{makeRect(30, 20, 300, 200), makeRect(30, 20, 400, 200)}));

  window->setCollectionBehavior(windowCollectionBehaviorFullScreenNone);
  EXPECT_EQ(window->collectionBehavior(), 512u);

  int asked = 0;
  // While a handler is set, performClose() only asks it. The window stays open until the owner
  // closes it.
  window->setCloseRequestHandler([&] { ++asked; });
  window->performClose(nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(window->isClosed());
  // With no handler left to ask, performClose() closes the window itself.
  window->setCloseRequestHandler(nullptr);
  window->performClose(nullptr);
  EXPECT_TRUE(window->isClosed());
  window->close();  // once only
  // Three frames gave one resize, from width 300 to 400, and two closes gave one notification.
  EXPECT_EQ(seen, (std::vector<std::string>{"NSWindowDidResizeNotification w", "NSWindowWillCloseNotification w"}));
}

TEST(AppKitWindowNotifications, BecomingKeyIsPostedOnceForTheWindowThatBecameKey) {
  std::vector<std::string> seen;
  auto observer = foundation::NotificationCenter::defaultCenter().addObserver(
      std::string(NSWindowDidBecomeKeyNotification), nullptr, std::nullopt, [&](const foundation::Notification& n) {
        const auto* window = n.objectAs<std::shared_ptr<Window>>();
        seen.push_back((window && *window) ? (*window)->title() : "?");
      });
  auto a = Window::create(makeRect(0, 0, 300, 200));
  a->setTitle("a");
  auto b = Window::create(makeRect(0, 0, 300, 200));
  b->setTitle("b");
  a->makeKeyAndOrderFront();
  a->makeKeyAndOrderFront();  // already key
  b->makeKeyAndOrderFront();
  a->orderFront();  // in front, not key
  // Had ordering a to the front made it key, the list would end with a second "a".
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  // These tests have no fixture to close their windows, so they do it here.
  a->close();
  b->close();
}

}  // namespace
}  // namespace platform::appkit
