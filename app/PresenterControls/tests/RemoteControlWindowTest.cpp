#include "app/PresenterControls/RemoteControlWindowManager.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

using platform::appkit::makeRect;
using platform::appkit::Rect;
using platform::appkit::Window;

class RemoteControlWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    manager.reset();
    for (const auto& w : platform::appkit::Application::shared().orderedWindows()) w->close();
    platform::concurrency::MainLoop::main().runUntilIdle();
    platform::foundation::UserDefaults::standard()->removeObjectForKey(Window::frameDefaultsKey("WebRemoteWindow"));
  }

  // A popup as the browser host makes it: titled, closable, resizable, shown.
  static std::shared_ptr<Window> popup(Rect frame = makeRect(300, 300, 800, 600)) {
    auto w = Window::create(frame, "NativeWidgetMacNSWindow",
                            platform::appkit::windowStyleTitled | platform::appkit::windowStyleClosable |
                                platform::appkit::windowStyleResizable);
    w->makeKeyAndOrderFront();
    return w;
  }
  // The window is configured as the speaker-notes window, its loading view on top.
  void expectConfigured(Window& w) {
    EXPECT_TRUE(isRemoteWindow(w));
    EXPECT_EQ(w.collectionBehavior(), 264450u);
    EXPECT_EQ(w.level(), 3);
    EXPECT_EQ(w.title(), "Speaker Notes");
    EXPECT_FALSE(w.styleMask() & platform::appkit::windowStyleFullScreen);
    ASSERT_TRUE(manager->loadingView());
    ASSERT_FALSE(w.contentView()->subviews().empty());
    EXPECT_EQ(w.contentView()->subviews().back(), manager->loadingView());
    EXPECT_TRUE(manager->isPresenting());
    EXPECT_EQ(manager->window().get(), &w);
  }

  std::shared_ptr<RemoteControlWindowManager> manager;
};

TEST_F(RemoteControlWindow, AWindowIsConfiguredAndItsFrameRemembered) {
  auto w = popup();
  manager = RemoteControlWindowManager::make(w);
  expectConfigured(*w);

  // Moved, closed and opened again: the new window takes the saved frame and is configured anew.
  w->setFrame(makeRect(40, 50, 760, 500));
  const auto firstLoadingView = manager->loadingView();
  w->close();
  EXPECT_FALSE(manager->isPresenting());
  EXPECT_FALSE(manager->loadingView());
  auto next = popup();
  manager->setWindow(next);
  expectConfigured(*next);
  EXPECT_EQ(next->frame(), makeRect(40, 50, 760, 500));
  EXPECT_NE(manager->loadingView(), firstLoadingView);
}

TEST_F(RemoteControlWindow, AWindowOpenedInFullScreenLeavesIt) {
  auto w = popup();
  w->toggleFullScreen(nullptr);
  ASSERT_TRUE(w->styleMask() & platform::appkit::windowStyleFullScreen);
  bool toldFullScreen = true;
  w->setFullScreenChangeHandler([&](bool fullScreen) { toldFullScreen = fullScreen; });
  manager = RemoteControlWindowManager::make(w);
  expectConfigured(*w);
  EXPECT_FALSE(toldFullScreen) << "the window's framework follows";
}

TEST_F(RemoteControlWindow, TheLoadingViewGoesOnceAndTheManagerForgetsAClosedWindow) {
  auto w = popup();
  manager = RemoteControlWindowManager::make(w);
  const auto cover = manager->loadingView();
  manager->removeLoadingIndicator();
  EXPECT_FALSE(cover->superview());
  EXPECT_EQ(manager->loadingView(), cover) << "kept until the window closes";
  manager->removeLoadingIndicator();
  EXPECT_FALSE(cover->superview());

  // Closed through the manager (as its close button would), then nothing more to close.
  manager->closeWindow();
  EXPECT_TRUE(w->isClosed());
  EXPECT_FALSE(manager->isPresenting());
  EXPECT_FALSE(manager->loadingView());
  manager->closeWindow();
  manager->removeLoadingIndicator();

  // Whoever closes the window ends presenting: here the page.
  auto next = popup();
  manager->setWindow(next);
  ASSERT_TRUE(manager->isPresenting());
  next->close();
  EXPECT_FALSE(manager->isPresenting());
  EXPECT_FALSE(manager->window());

  // None given: the manager has no window and closes none.
  auto other = popup();
  manager->setWindow(nullptr);
  manager->closeWindow();
  EXPECT_FALSE(other->isClosed());
}

}  // namespace
