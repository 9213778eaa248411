#include <gtest/gtest.h>

#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {
namespace {

class AppKitWindows : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& w : Application::shared().orderedWindows()) w->close();
  }
};

TEST_F(AppKitWindows, ApplicationListsOpenWindowsFrontToBack) {
  auto a = Window::create(makeRect(0, 0, 100, 100));
  auto b = Window::create(makeRect(10, 10, 100, 100), "NativeWidgetMacNSWindow");
  auto c = Window::create(makeRect(20, 20, 100, 100));
  auto& app = Application::shared();
  EXPECT_EQ(app.orderedWindows(), (std::vector<std::shared_ptr<Window>>{c, b, a}));
  EXPECT_EQ(app.mainWindow(), nullptr);  // nothing shown yet

  a->orderFront();
  EXPECT_EQ(app.orderedWindows().front(), a);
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
  w->setMinSize({400, 100});
  EXPECT_EQ(w->frame(), makeRect(5, 6, 400, 200));
  w->setFrame(makeRect(0, 0, 50, 50));
  EXPECT_EQ(w->frame(), makeRect(0, 0, 400, 100));
  EXPECT_EQ(w->contentView()->frame(), makeRect(0, 0, 400, 100));
}

TEST_F(AppKitWindows, WindowClassesAreLookedUpByName) {
  auto& app = Application::shared();
  EXPECT_FALSE(app.isWindowClassLoaded("SomeFrameworkWindow"));
  app.registerWindowClass("SomeFrameworkWindow");
  EXPECT_TRUE(app.isWindowClassLoaded("SomeFrameworkWindow"));
}

}  // namespace
}  // namespace platform::appkit
