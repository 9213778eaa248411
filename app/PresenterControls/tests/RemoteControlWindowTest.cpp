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

// An accessory that records the title bars it was added to and its removals.
class RecordingAccessory : public CameraExtensionTitleBarAccessory {
 public:
  void addToTitleBar(Window& window) override {
    addedTo.push_back(&window);
    shownIn = &window;
  }
  void removeFromTitleBar() override {
    ++removals;
    shownIn = nullptr;
  }
  std::vector<Window*> addedTo;
  Window* shownIn = nullptr;
  int removals = 0;
};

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

TEST_F(RemoteControlWindow, TheAccessoryIsShownExactlyWhileTheWindowIsWiderThan750Points) {
  std::vector<std::shared_ptr<RecordingAccessory>> made;
  auto factory = [&]() -> std::shared_ptr<CameraExtensionTitleBarAccessory> {
    made.push_back(std::make_shared<RecordingAccessory>());
    return made.back();
  };
  auto w = popup(makeRect(0, 0, 751, 500));
  manager = RemoteControlWindowManager::make(w, factory);
  ASSERT_EQ(made.size(), 1u);
  const auto accessory = made[0];
  EXPECT_EQ(manager->titlebarAccessoryViewController(), accessory);
  EXPECT_EQ(accessory->shownIn, w.get());
  w->setFrame(makeRect(0, 0, 750, 500));
  EXPECT_EQ(accessory->shownIn, nullptr);
  EXPECT_FALSE(manager->accessoryIsInTitleBar());
  w->setFrame(makeRect(0, 0, 751, 500));
  EXPECT_EQ(accessory->shownIn, w.get());
  EXPECT_EQ(made.size(), 1u) << "the same accessory comes back";
  EXPECT_EQ(accessory->addedTo.size(), 2u);

  // Narrow from the start (no saved frame to take): added, then taken off at once. A closed
  // window's accessory goes.
  auto narrow = popup(makeRect(0, 0, 600, 400));
  w->close();
  EXPECT_FALSE(manager->titlebarAccessoryViewController());
  platform::foundation::UserDefaults::standard()->removeObjectForKey(Window::frameDefaultsKey("WebRemoteWindow"));
  manager->setWindow(narrow);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1]->addedTo, (std::vector<Window*>{narrow.get()}));
  EXPECT_EQ(made[1]->shownIn, nullptr);
  narrow->setFrame(makeRect(0, 0, 900, 400));
  EXPECT_EQ(made[1]->shownIn, narrow.get());

  // A factory that gives none: no accessory, and resizes change nothing.
  auto plain = RemoteControlWindowManager::make(popup(), [] { return nullptr; });
  EXPECT_FALSE(plain->titlebarAccessoryViewController());
  plain->window()->setFrame(makeRect(0, 0, 500, 400));
  EXPECT_FALSE(plain->accessoryIsInTitleBar());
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
