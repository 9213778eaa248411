/*
 * Runs a window controller against a bundle written to disk, from the JSON file to a visible
 * window. The first request for the window reads the file, builds the views, hands the named ones
 * to the controller as outlets and then calls windowDidLoad(). The fixture has to install the main
 * bundle before a controller looks for its file. The tests also follow what a close does to a
 * window, which depends on whether it is released when closed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/appkit/Application.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/WindowController.h"
#include "platform/foundation/Bundle.h"
#include "tests/support/TestSupport.h"

namespace platform::appkit {
namespace {

namespace fs = std::filesystem;

// Loads "Panel" from the main bundle; records its outlets, its loading and its actions.
class PanelController : public WindowController {
 public:
  std::string windowNibName() const override { return nib; }
  void windowDidLoad() override { ++loads; }
  bool connectViewOutlet(std::string_view name, std::shared_ptr<View> view) override {
    // A refusal here makes the whole load fail, as the outlet named "missing" shows further down.
    if (name != "label" && name != "text") return false;
    outlets[std::string(name)] = std::move(view);
    return true;
  }
  // Has to match the action of the button in kPanel, whose target is the owner.
  bool respondsToSelector(std::string_view s) const override { return s == "done:"; }
  bool performAction(std::string_view s, Sender) override {
    actions.emplace_back(s);
    return true;
  }

  // Read through windowNibName(), so a test can change it before it asks for the window.
  std::string nib = "Panel";
  int loads = 0;
  std::map<std::string, std::shared_ptr<View>, std::less<>> outlets;
  std::vector<std::string> actions;
};

constexpr const char* kPanel = R"({"window": {"title": "About", "frame": [10, 20, 400, 300],
    "style": ["titled", "closable"], "subviews": [
      {"class": "NSTextField", "label": true, "outlet": "label"},
      {"class": "NSTextView", "outlet": "text", "text": "Default", "editable": false},
      {"class": "NSButton", "title": "Done", "action": "done:", "target": "owner"}]}})";

class AppKitWindowController : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(resources);
    // Creating the resources folder has also made Contents. The temporary stream closes at the end
    // of the statement, so the file is complete before the bundle is opened.
    std::ofstream(bundle / "Contents/Info.json") << "{}";
    foundation::Bundle::setMain(std::make_shared<const foundation::Bundle>(bundle));
  }
  // The window list belongs to the shared application, so a window left open would turn up in the
  // next test.
  void TearDown() override {
    for (const auto& w : Application::shared().orderedWindows()) w->close();
    foundation::Bundle::setMain(nullptr);
  }
  // Opening the stream truncates the file, so a second call replaces the earlier panel.
  void writePanel(const std::string& text) { std::ofstream(resources / "Panel.json") << text; }

  fs::path bundle = velto::testing::homeDir() / "Velto.app";
  // Built from bundle, so it has to be declared after it: members are initialised in the order of
  // declaration.
  fs::path resources = bundle / "Contents/Resources";
};

TEST_F(AppKitWindowController, LoadsItsWindowOnceAndShowsTheSameWindowAfterAClose) {
  writePanel(kPanel);
  auto controller = std::make_shared<PanelController>();
  EXPECT_FALSE(controller->isWindowLoaded());
  // Nothing has been loaded up to here; showing the window is what starts the load.
  controller->showWindow(nullptr);
  const auto window = controller->window();
  ASSERT_TRUE(window);
  EXPECT_EQ(controller->loads, 1);
  EXPECT_EQ(window->title(), "About");
  EXPECT_EQ(window->styleMask(), windowStyleTitled | windowStyleClosable);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isKeyWindow());
  ASSERT_EQ(window->contentView()->subviews().size(), 3u);
  // Outlets are the very objects in the view tree, not copies, and subviews keep the order of the
  // file: label, text, button.
  EXPECT_EQ(controller->outlets["label"], window->contentView()->subviews()[0]);
  const auto text = std::dynamic_pointer_cast<TextView>(controller->outlets["text"]);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->string(), "Default");
  EXPECT_FALSE(text->isEditable());
  auto done = std::dynamic_pointer_cast<Button>(window->contentView()->subviews()[2]);
  ASSERT_TRUE(done && done->performClick());
  EXPECT_EQ(controller->actions, std::vector<std::string>{"done:"});

  controller->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(Application::shared().orderedWindows().empty());
  // The controller keeps its window through the close, so this shows the same object again and the
  // load count stays at 1.
  controller->showWindow(nullptr);
  EXPECT_EQ(controller->window(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Application::shared().orderedWindows(), std::vector<std::shared_ptr<Window>>{window});
  EXPECT_EQ(controller->loads, 1);
}

TEST_F(AppKitWindowController, WithoutALoadableFileThereIsNoWindowAndNothingIsLeftBehind) {
  auto controller = std::make_shared<PanelController>();
  testing::internal::CaptureStderr();
  // A failed load is not remembered. The same controller tries again at each request, which lets
  // it succeed below once the file is good.
  EXPECT_FALSE(controller->window());  // no file
  writePanel(R"({"window": {"title": "About", "subviews": [{"class": "NSTextField", "outlet": "missing"}]}})");
  EXPECT_FALSE(controller->window());  // the owner has no such outlet
  writePanel(R"({"window": {"title": "About", "colour": "red"}})");
  EXPECT_FALSE(controller->window());
  // A file with a view beside its window gives no window either.
  writePanel(R"({"window": {}, "view": {"class": "NSView"}})");
  EXPECT_FALSE(controller->window());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Panel.json: not among the main bundle's resources"), std::string::npos) << log;
  EXPECT_NE(log.find("no outlet \"missing\""), std::string::npos) << log;
  EXPECT_NE(log.find("unknown key \"colour\""), std::string::npos) << log;
  EXPECT_TRUE(Application::shared().orderedWindows().empty());
  // windowDidLoad() is for successful loads only, so four failures leave the count at 0.
  EXPECT_EQ(controller->loads, 0);

  // A file that can be loaded later is.
  writePanel(kPanel);
  EXPECT_TRUE(controller->window());
  auto none = std::make_shared<PanelController>();
  // With an empty name there is nothing to load, although a good Panel.json is in place by now.
  none->nib.clear();
  EXPECT_FALSE(none->window());
}

TEST_F(AppKitWindowController, AWindowReleasedWhenClosedIsGoneForGood) {
  auto window = Window::create(makeRect(0, 0, 10, 10));
  window->close();
  // Being released when closed is the default, and after that close ordering front has no effect.
  window->orderFront();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->isClosed());

  auto kept = Window::create(makeRect(0, 0, 10, 10));
  // Without the release, closing only takes the window off the list, and ordering it front clears
  // the closed state again.
  kept->setReleasedWhenClosed(false);
  kept->makeKeyAndOrderFront();
  kept->close();
  EXPECT_TRUE(kept->isClosed());
  EXPECT_TRUE(Application::shared().orderedWindows().empty());
  kept->orderFront();
  EXPECT_TRUE(kept->isVisible());
  EXPECT_FALSE(kept->isClosed());
  EXPECT_EQ(Application::shared().orderedWindows(), std::vector<std::shared_ptr<Window>>{kept});
}

}  // namespace
}  // namespace platform::appkit
