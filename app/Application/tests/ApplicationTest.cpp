/*
 * Drives the application object through quitting, event dispatch, menu commands, the accessibility
 * hook and window lookup, and checks what arrives at the fixture's recorders. Quits show up as
 * calls on the context, close requests and accessibility states as calls on the bridge, and
 * process ends as codes in the exit list. The outcome of a quit depends on two things the tests
 * vary: whether a browser window exists and which delegate is set. Some commands only post work to
 * the main loop, so those tests drain it before they look at the results.
 */
#include "app/Application/tests/ShellFixture.h"

#include "app/AppBundleMover/TerminateAndLaunch.h"
#include "app/Application/AppDelegate.h"
#include "app/Application/ApplicationExtensions.h"
#include "app/Application/CEFApplicationDelegate.h"
#include "app/Configuration/Configuration.h"
#include "app/Logger/LogFilePacker.h"
#include "platform/appkit/InterfaceFile.h"
#include "platform/foundation/UserDefaults.h"

#include <future>
#include <system_error>

namespace {

using platform::appkit::Event;
using platform::appkit::makeRect;
using platform::appkit::Window;

// A delegate that does not adopt CEFApplicationDelegate.
class PlainDelegate : public platform::appkit::ApplicationDelegate {};
// One that does, without being the AppDelegate.
class BrowserAwareDelegate : public platform::appkit::ApplicationDelegate, public CEFApplicationDelegate {};

class ApplicationTest : public ShellFixture {
 protected:
  // The class is registered before the window is made, because a window made with this class name
  // while the class is unknown does not count as a browser window. The autosave name is what tells
  // the main window from a popup; left empty, the window is found by its class only.
  std::shared_ptr<Window> browserWindow(std::string autosaveName = {}) {
    app.registerWindowClass(kCEFWindowClassName);
    auto window = Window::create(makeRect(0, 0, 800, 600), kCEFWindowClassName);
    window->setFrameAutosaveName(std::move(autosaveName));
    return window;
  }
};

TEST_F(ApplicationTest, QuitWithoutBrowserWindowsQuitsTheLoop) {
  auto delegate = makeDelegate();
  app.setDelegate(delegate);
  Window::create(makeRect(0, 0, 10, 10));  // not a browser window
  app.terminate(nullptr);
  EXPECT_EQ(context->quitCalls, 1);
  EXPECT_TRUE(exits.empty());  // the loop returns; the entry point ends the process
  EXPECT_TRUE(bridge->closeAllWindowsCalls.empty());

  context->quitStatus = -1;  // the runtime never started
  // This time the quit status is -1, so terminate ends the process with that status itself, as
  // there is no running loop that could return.
  app.terminate(nullptr);
  EXPECT_EQ(exits, std::vector<int>{-1});
}

TEST_F(ApplicationTest, QuitWithBrowserWindowsOnlyAsksTheHostToCloseThem) {
  browserWindow("MainWindow");
  auto delegate = makeDelegate();
  app.setDelegate(delegate);
  app.terminate(nullptr);
  // One close request with the argument false and no quit of the loop: while a browser window
  // exists, terminate leaves the rest to the host.
  EXPECT_EQ(bridge->closeAllWindowsCalls, std::vector<bool>{false});
  EXPECT_EQ(context->quitCalls, 0);
  EXPECT_TRUE(exits.empty());

  // The delegate's Quit command and Command-Q take the same road.
  EXPECT_TRUE(app.sendAction("menuQuit:", nullptr, nullptr));
  // The recorder is not cleared in between, so the call from terminate and the one from the menu
  // command add up to two.
  EXPECT_EQ(bridge->closeAllWindowsCalls.size(), 2u);
}

TEST_F(ApplicationTest, TheMaintenanceCommandsReachTheUpdaterAndTheLogArchive) {
  auto delegate = makeDelegate();
  app.setDelegate(delegate);
  ::setenv("TMPDIR", velto::testing::homeDir().c_str(), 1);
  std::promise<void> copied;
  // The hook refers to a local promise and runs at the end of a detached task. It is taken out
  // again after the wait, since a promise accepts a value only once and must not be reached after
  // this test has returned.
  LogFilePacker::setDetachedTaskEndHookForTesting([&copied] { copied.set_value(); });
  for (const char* action : {"checkForUpdates:", "exportLogFiles:", "copyLogFilesToPasteboard:"})
    EXPECT_TRUE(app.sendAction(action, nullptr, nullptr)) << action;
  // The export's panel (a real run's, which is cancelled) and the update check run on the main
  // loop; the copy in a task of its own.
  platform::concurrency::MainLoop::main().runUntilIdle();
  // The wait comes before the log is read, so that the copy has ended by then. The thirty seconds
  // are only an upper bound that turns a task that never ends into a failure instead of a hang.
  EXPECT_EQ(copied.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  LogFilePacker::setDetachedTaskEndHookForTesting(nullptr);
  const auto messages = fileMessages();
  // The texts are searched for inside each message, and their order is not checked, since the copy
  // runs beside the main loop.
  for (const char* line :
       {"Checking for updates...", "Exporting log file archive.", "Canceled log file archive creation.",
        "Copying log files.", "Copied log file archive to pasteboard."})
    EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                           [&](const std::string& m) { return m.find(line) != std::string::npos; }),
              messages.end())
        << line;
  ::unsetenv("TMPDIR");
}

TEST_F(ApplicationTest, TheAboutPanelIsMadeOnceAndShowsTheSameWindowAgain) {
  const auto bundle = velto::testing::homeDir() / "Velto.app";
  const auto resources = bundle / "Contents/Resources";
  std::filesystem::create_directories(resources);
  for (const char* name : {"AboutPanelWindowController.json", "Colors.json"})
    std::filesystem::copy_file(std::filesystem::path(VELTO_SOURCE_DIR) / "resources" / name, resources / name);
  std::ofstream(bundle / "Contents/Info.json") << R"({"CFBundleVersion":"1"})";
  // The temporary bundle becomes the main one before the panel is first asked for, so that the
  // panel's description and colours come from the files copied above.
  platform::foundation::Bundle::setMain(std::make_shared<const platform::foundation::Bundle>(bundle));
  auto delegate = std::make_shared<AppDelegate>();
  app.setDelegate(delegate);
  EXPECT_TRUE(app.sendAction("showAboutPanel:", nullptr, nullptr));
  const auto window = app.keyWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title(), "About Velto");
  window->close();
  EXPECT_FALSE(app.keyWindow());
  EXPECT_TRUE(app.sendAction("showAboutPanel:", nullptr, nullptr));
  // Shared pointers are compared, so this asks for the very same window object, not just another
  // one with the same title.
  EXPECT_EQ(app.keyWindow(), window);
}

TEST_F(ApplicationTest, QuitWithBrowserWindowsDoesNothingWithoutTheBrowserDelegate) {
  browserWindow();
  app.terminate(nullptr);  // no delegate
  auto plain = std::make_shared<PlainDelegate>();
  app.setDelegate(plain);
  app.terminate(nullptr);
  EXPECT_TRUE(bridge->closeAllWindowsCalls.empty());
  EXPECT_EQ(context->quitCalls, 0);
  EXPECT_TRUE(exits.empty());

  // Adopting the interface is enough for the close request; the delegate need not be the
  // AppDelegate. The two earlier calls to terminate recorded nothing, so the count here is one.
  auto aware = std::make_shared<BrowserAwareDelegate>();
  app.setDelegate(aware);
  app.terminate(nullptr);
  EXPECT_EQ(bridge->closeAllWindowsCalls.size(), 1u);
}

TEST_F(ApplicationTest, NestedEventDispatchKeepsTheFlagUntilTheOutermostEnds) {
  auto window = Window::create(makeRect(0, 0, 10, 10));
  std::vector<bool> seen;
  // The outer event carries 1: the handler notes the flag, sends an inner event carrying 2, which
  // notes it again, and then notes it a third time. If the inner dispatch simply cleared the flag
  // at its end, that third value would be false.
  window->setEventHandler([&](const Event& event) {
    seen.push_back(app.isHandlingSendEvent());
    if (event.data1 == 1) {
      app.sendEvent(Event::applicationDefined(2, 0, window));
      seen.push_back(app.isHandlingSendEvent());  // back in the outer dispatch
    }
  });
  EXPECT_FALSE(app.isHandlingSendEvent());
  app.sendEvent(Event::applicationDefined(1, 0, window));
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(app.isHandlingSendEvent());

  // The runtime may set it itself; dispatch restores what was there.
  app.setHandlingSendEvent(true);
  app.sendEvent(Event::applicationDefined(2, 0, window));
  EXPECT_TRUE(app.isHandlingSendEvent());
  app.setHandlingSendEvent(false);
}

TEST_F(ApplicationTest, TheAccessibilityHookTakesIntegersOfItsOneAttribute) {
  auto delegate = makeDelegate();
  app.setDelegate(delegate);
  struct Case {
    std::any value;
    std::string attribute;
    // The states the bridge should receive for this case; an empty list means that no call is
    // made.
    std::vector<bool> expected;
  };
  // On means equal to 1, not merely nonzero: 1 gives true, while 0 and 2L give false. A bool is
  // accepted like an integer. A string, a double, an empty value or another attribute is ignored,
  // even where its value looks like 1.
  const std::vector<Case> cases = {
      {1, "AXEnhancedUserInterface", {true}},
      {0, "AXEnhancedUserInterface", {false}},
      {2L, "AXEnhancedUserInterface", {false}},
      {true, "AXEnhancedUserInterface", {true}},
      {std::string("1"), "AXEnhancedUserInterface", {}},
      {std::any(), "AXEnhancedUserInterface", {}},
      {1.0, "AXEnhancedUserInterface", {}},
      {1, "AXManualAccessibility", {}},
  };
  for (const auto& c : cases) {
    bridge->accessibilityStates.clear();
    Application::accessibilitySetValue(c.value, c.attribute);
    EXPECT_TRUE(bridge->accessibilityStates.empty());  // a main-thread task, not at once
    platform::concurrency::MainLoop::main().runUntilIdle();
    EXPECT_EQ(bridge->accessibilityStates, c.expected) << c.attribute;
  }

  // Only the AppDelegate passes it on.
  auto aware = std::make_shared<BrowserAwareDelegate>();
  app.setDelegate(aware);
  Application::accessibilitySetValue(1, "AXEnhancedUserInterface");
  platform::concurrency::MainLoop::main().runUntilIdle();
  // The last case above left the list empty, so an empty list here shows that this delegate passed
  // nothing on.
  EXPECT_EQ(bridge->accessibilityStates, std::vector<bool>{});
}

TEST_F(ApplicationTest, BrowserWindowsAreFoundByClassAndTheMainOneByItsAutosaveName) {
  auto other = Window::create(makeRect(0, 0, 10, 10));
  other->orderFront();
  EXPECT_TRUE(cefWindows(app).empty());
  EXPECT_EQ(currentMainWindow(app), other);  // the platform's main window
  EXPECT_EQ(mainAppWindow(app), nullptr);

  auto main = browserWindow("MainWindow");
  auto popup = browserWindow();
  // The list runs from front to back, so the popup, made last, comes first. Once the main window
  // is ordered front below, it leads the list instead.
  EXPECT_EQ(cefWindows(app), (std::vector<std::shared_ptr<Window>>{popup, main}));
  // With browser windows present, the frontmost of them is chosen; the platform's own main window
  // served only while there were none.
  EXPECT_EQ(currentMainWindow(app), popup);
  // This lookup goes by the autosave name, so the popup in front does not change its answer.
  EXPECT_EQ(mainAppWindow(app), main);
  main->orderFront();
  EXPECT_EQ(cefWindows(app).front(), main);
  EXPECT_EQ(currentMainWindow(app), main);
}

TEST_F(ApplicationTest, WithoutTheRuntimesWindowClassThereAreNoBrowserWindows) {
  // This style runs the test binary again for the child instead of carrying on in a plain fork,
  // which would inherit the window class that earlier tests registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process: a loaded class stays loaded.
  EXPECT_EXIT(
      {
        auto& fresh = Application::shared();
        Window::create(makeRect(0, 0, 10, 10), kCEFWindowClassName);
        std::_Exit(cefWindows(fresh).empty() && !mainAppWindow(fresh) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ApplicationTest, ARelaunchWhoseShellCannotStartFailsAndDoesNotQuit) {
  // No file exists at this path, so starting the shell fails with a system error whose code can be
  // checked in the handler below.
  setRelaunchShellForTesting("/nonexistent/sh");
  try {
    relaunch(app);
    ADD_FAILURE() << "relaunched";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  // The override outlasts a single call, so it is taken back for whatever relaunches later in this
  // process.
  setRelaunchShellForTesting({});
  // The failure leaves relaunch before any quit is asked for, so the application keeps running.
  EXPECT_EQ(context->quitCalls, 0);
  EXPECT_TRUE(exits.empty());
}

TEST_F(ApplicationTest, TheMainMenuConnectsTheDelegateAndQuitsThroughTheApplication) {
  auto delegate = makeDelegate();
  // Loading with the delegate as owner fills in its menu item members, which the assertion below
  // needs before they are dereferenced.
  auto menu = platform::appkit::InterfaceFile::load(std::filesystem::path(VELTO_SOURCE_DIR) / "resources/MainMenu.json",
                                                    delegate);
  app.setDelegate(delegate);
  ASSERT_TRUE(delegate->testsMenuItem && delegate->performanceMenuItem);
  EXPECT_EQ(delegate->performanceMenuItem->title(), "Performance");
  auto balanced = menu->itemWithAction("toggleBalancedMode:");
  ASSERT_TRUE(balanced);
  EXPECT_EQ(balanced->title(), "Balanced Mode");

  // The key event finds the menu's Quit item, and as no browser window exists, that ends in a quit
  // of the loop.
  app.sendEvent(Event::keyDown("q", platform::appkit::commandKeyMask));
  EXPECT_EQ(context->quitCalls, 1);
}

TEST_F(ApplicationTest, TheTestsMenuIsHiddenOnTheBetaAndProductionTracks) {
  auto defaults = platform::foundation::UserDefaults::standard();
  for (const auto& [track, hidden] : std::vector<std::pair<std::string, bool>>{
           {"engineering", false}, {"test", false}, {"alpha", false}, {"beta", true}, {"production", true}}) {
    // The track is stored before the delegate and the menu are made, and the main loop is drained
    // before the item is checked, so each round sees the result for its own track.
    defaults->setString(Configuration::kReleaseConfigurationKey, track);
    auto delegate = makeDelegate();
    platform::appkit::InterfaceFile::load(std::filesystem::path(VELTO_SOURCE_DIR) / "resources/MainMenu.json",
                                          delegate);
    platform::concurrency::MainLoop::main().runUntilIdle();
    EXPECT_EQ(delegate->testsMenuItem->isHidden(), hidden) << track;
  }
}

}  // namespace
