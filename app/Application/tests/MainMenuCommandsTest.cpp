/*
 * Runs the main menu's commands in two ways: straight through MainMenuCommands with a host that
 * records what it is asked, and through a delegate made by the shared fixture, whose real window
 * managers then take part. Validation is read from a fresh menu item's state and title, and
 * performing from the host's steps, the bridge's records, the opened links and the log. The
 * architecture, the link opener, the pasteboard and the environment are shared by the whole
 * process, so the fixture sets or clears them around each test. Windows are told apart by their
 * autosave names and classes.
 */
#include "app/Application/MainMenuCommands.h"

#include "app/AppBundleMover/TerminateAndLaunch.h"
#include "app/Application/AppDelegate.h"
#include "app/Application/ApplicationExtensions.h"
#include "app/Application/TestError.h"
#include "app/Application/tests/ShellFixture.h"
#include "app/Browser/Browser.h"
#include "app/Browser/WebApp.h"
#include "app/DeviceManager/RecordingDeviceManager.h"
#include "app/InterprocessMessage/InterprocessMessage.h"
#include "app/PerformanceMenu/BalancedMode.h"
#include "platform/appkit/InterfaceFile.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/UndoManager.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Workspace.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

using platform::appkit::ControlStateValue;
using platform::appkit::Event;
using platform::appkit::MenuItem;
using platform::appkit::Window;

// The delegate's part, recorded.
class FakeHost : public MainMenuHost {
 public:
  // Null until SetUp stores a browser in the public field; signIn and the commands then work on
  // the same object.
  std::shared_ptr<Browser> browser() const override { return browser_; }
  // The commands run with this host must cope with having no device manager. That a reload stops
  // the devices is checked through the real delegate instead.
  std::shared_ptr<DeviceManager> deviceManager() const override { return nullptr; }
  void checkForUpdates() override { steps.push_back("check for updates"); }
  bool broadcastWindowIsOpen() const override { return broadcastOpen; }
  void closeBroadcastWindow() override { steps.push_back("close broadcast"); }
  bool remoteControlWindowIsOpen() const override { return remoteOpen; }
  void closeRemoteControlWindow() override { steps.push_back("close speaker notes"); }
  void cleanup() override { steps.push_back("cleanup"); }
  void showMainAppWindowLoadingView() override { steps.push_back("loading view"); }
  void updateCorvelWithAppWindows() override { steps.push_back("app windows"); }

  // Public so that the fixture can fill it in and signIn can reach its main web app.
  std::shared_ptr<Browser> browser_;
  // Set by hand in the tests: closeBroadcastWindow() records its step and leaves this flag as it
  // was, so an "open" window stays open for later validations.
  bool broadcastOpen = false;
  bool remoteOpen = false;
  // One list for all the recording methods, so comparing it whole proves the order of the calls
  // and also that no other recorded call was made.
  std::vector<std::string> steps;
};

// Takes the place of the workspace's opener, so that a command's link ends in a list and no
// browser or file viewer starts during the tests.
class RecordingOpener : public platform::appkit::URLOpener {
 public:
  bool open(const std::string& url) override {
    opened.push_back(url);
    // Reports success, so the commands see a link that was opened.
    return true;
  }
  std::vector<std::string> opened;
};

// A view that performs the undo commands itself.
class EditingView : public platform::appkit::View, public platform::appkit::ActionTarget {
 public:
  // Claims just the two undo selectors. A command sent along the responder chain can therefore
  // stop here when the first responder is a plain view inside this one.
  bool respondsToSelector(std::string_view selector) const override {
    return selector == "menuUndo:" || selector == "menuRedo:";
  }
  bool performAction(std::string_view selector, platform::appkit::Sender) override {
    // Copies the text: the selector is a view, which may not outlive the call.
    performed.emplace_back(selector);
    return true;
  }
  std::vector<std::string> performed;
};

// Adds a recording host, a recording opener and a fixed architecture to the shell fixture. Tests
// of the bare commands use the host; tests of the delegate make their own with makeDelegate() and
// leave the host unused.
class MainMenuCommandsTest : public ShellFixture {
 protected:
  // The base fixture is set up first, and TearDown ends with it, so this class's own changes lie
  // inside the base's lifetime.
  void SetUp() override {
    ShellFixture::SetUp();
    host.browser_ = Browser::make();
    platform::appkit::Workspace::shared().setOpener(opener);
    // Fixed so that the results do not depend on the machine. The balanced mode command is enabled
    // under this value, while the arm64 test below finds it disabled.
    setArchitectureForTesting("x86_64");
  }
  // Takes back what outlives the fixture object. The update host is cleared here too, so a test
  // that sets it need not clean up, even when an assertion ends it early.
  void TearDown() override {
    setArchitectureForTesting("");
    platform::appkit::Workspace::shared().setOpener(nullptr);
    platform::appkit::Pasteboard::general().clearContents();
    ::unsetenv("VELTO_UPDATE_HOST");
    ShellFixture::TearDown();
  }

  // Makes a window that the commands can recognise. The autosave name gives it its part, such as
  // "MainWindow" or "BroadcastWindow"; with an empty name the delegate learns of it through a
  // window manager. The browser's window class is registered first, also when the window is then
  // created with another class.
  std::shared_ptr<Window> browserWindow(std::string autosaveName, std::string className = kCEFWindowClassName) {
    app.registerWindowClass(kCEFWindowClassName);
    auto window = Window::create(platform::appkit::Rect{{0, 0}, {800, 600}}, std::move(className));
    window->setFrameAutosaveName(std::move(autosaveName));
    return window;
  }

  // Sets both signs of a signed-in user together, the ready bridge and the user ID, so the tests
  // know the two agreeing states and no mixed one.
  void signIn(bool signedIn) {
    auto web = host.browser_->mainWebApp();
    web->corvelBridgeIsInitialized = signedIn;
    web->userID = signedIn ? std::optional<std::string>("user") : std::nullopt;
  }

  // The item's state after validation (inside an event with the modifiers when given).
  struct Validated {
    bool enabled;
    bool hidden;
    std::string title;
  };
  // Validates a new item titled "Item", so that title in the result means validation left it
  // alone. With modifiers, validation runs inside the event handler, while the application is
  // handling an event that carries them; without them there is no such event, which the reload
  // commands treat like an event without Shift.
  Validated validate(const std::string& action, std::optional<std::uint64_t> modifiers = std::nullopt) {
    auto item = MenuItem::make("Item", action);
    bool enabled = false;
    if (modifiers) {
      // The result leaves the handler through the captured variable; had the handler never run, it
      // would still be false.
      app.setEventHandler([&](const Event&) { enabled = MainMenuCommands::validateMenuItem(host, *item); });
      app.sendEvent(Event::applicationDefined(0, *modifiers));
      // The handler holds references to this function's locals, so it must be gone before the
      // function returns.
      app.setEventHandler(nullptr);
    } else {
      enabled = MainMenuCommands::validateMenuItem(host, *item);
    }
    return {enabled, item->isHidden(), item->title()};
  }

  // Looks for a part of a line, so callers can leave out whatever else the line holds.
  bool logged(const std::string& text) {
    for (const auto& line : fileMessages())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  FakeHost host;
  // Shared with the workspace from SetUp until TearDown takes it away, while the tests read the
  // list here.
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

// The rows run in order within one fixture, and what a row arranges stays for those after it. The
// broadcast window opened in the "signed out, open" row, for example, is why the next row still
// expects "Hide Broadcast Window". Moving or removing a row can change the results of later ones.
TEST_F(MainMenuCommandsTest, TheValidationTable) {
  struct Case {
    std::string what;
    // Runs just before the row's validation and changes the shared state; "none" keeps what the
    // earlier rows left.
    std::function<void()> arrange;
    std::string action;
    // Without a value the item is validated outside any event sent by this test.
    std::optional<std::uint64_t> modifiers;
    bool enabled, hidden;
    std::string title;
  };
  auto none = [] {};
  // The two reload items share one place in the menu: in each pair of rows exactly one is enabled
  // and shown, and Shift (0x20000) swaps them. The broadcast and speaker notes titles follow the
  // open flags even while the item is disabled, so title and state are checked apart.
  const std::vector<Case> cases = {
      {"no action", none, "", std::nullopt, true, false, "Item"},
      {"another action", none, "cut:", std::nullopt, true, false, "Item"},
      {"reload, no event", none, "reload:", std::nullopt, true, false, "Item"},
      {"cache reload, no event", none, "reloadIgnoringCache:", std::nullopt, false, true, "Item"},
      {"reload, no Shift", none, "reload:", platform::appkit::commandKeyMask, true, false, "Item"},
      {"cache reload, no Shift", none, "reloadIgnoringCache:", platform::appkit::commandKeyMask, false, true, "Item"},
      {"reload, Shift", none, "reload:", 0x20000, false, true, "Item"},
      {"cache reload, Shift", none, "reloadIgnoringCache:", 0x20000, true, false, "Item"},
      {"broadcast signed out", [this] { signIn(false); }, "toggleBroadcastMode:", std::nullopt, false, false,
       "Show Broadcast Window"},
      {"broadcast signed out, open", [this] { host.broadcastOpen = true; }, "toggleBroadcastMode:", std::nullopt, false,
       false, "Hide Broadcast Window"},
      {"broadcast signed in, no main window", [this] { signIn(true); }, "toggleBroadcastMode:", std::nullopt, true,
       false, "Hide Broadcast Window"},
      {"broadcast signed in, main window",
       [this] {
         // Undoes the flag set two rows earlier, so the title turns back to "Show".
         host.broadcastOpen = false;
         browserWindow("MainWindow");
       },
       "toggleBroadcastMode:", std::nullopt, true, false, "Show Broadcast Window"},
      {"broadcast in full screen",
       [] {
         // Finds the window that the row before created and did not keep. The added bit leaves the
         // rest of the mask as it was, and the user is still signed in, so the full screen state
         // alone disables the item.
         auto main = mainAppWindow(Application::shared());
         main->setStyleMask(main->styleMask() | 0x4000);
       },
       "toggleBroadcastMode:", std::nullopt, false, false, "Show Broadcast Window"},
      {"speaker notes without remote control", none, "toggleRemoteControl:", std::nullopt, false, false,
       "Show Speaker Notes"},
      {"speaker notes with remote control, open",
       [this] {
         // Stays true for the next row, where signing out is then the one reason for the disabled
         // item. The open flag stays as well, hence "Hide Speaker Notes" there.
         bridge->supportsRemoteControl = true;
         host.remoteOpen = true;
       },
       "toggleRemoteControl:", std::nullopt, true, false, "Hide Speaker Notes"},
      {"speaker notes signed out", [this] { signIn(false); }, "toggleRemoteControl:", std::nullopt, false, false,
       "Hide Speaker Notes"},
      {"paste, plain text",
       [] { platform::appkit::Pasteboard::general().writeObjects({std::string("https://app.velto.app/x")}); },
       "openPasteboardURL:", std::nullopt, false, true, "Item"},
      {"paste, a link of the scheme",
       [] {
         // Removes the text of the row before, so that the link of the scheme is all the command
         // can find.
         platform::appkit::Pasteboard::general().clearContents();
         platform::appkit::Pasteboard::general().writeObjects({std::string("velto-corvel://x?talkID=1")});
       },
       "openPasteboardURL:", std::nullopt, true, false, "Item"},
      {"a Tests menu command", none, "submitLoggerTestMessage:", std::nullopt, true, false, "Item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before the validation, which reads the state as it is at that moment.
    c.arrange();
    const auto v = validate(c.action, c.modifiers);
    EXPECT_EQ(v.enabled, c.enabled);
    EXPECT_EQ(v.hidden, c.hidden);
    EXPECT_EQ(v.title, c.title);
  }
}

// A soft and a hard reload differ in the log and in the flag given to the bridge, 0 and 1, but
// take the same steps at the host.
TEST_F(MainMenuCommandsTest, AReloadLogsItsKindTearsDownAndShowsTheLoadingView) {
  EXPECT_TRUE(MainMenuCommands::performAction(host, "reload:", nullptr));
  EXPECT_TRUE(MainMenuCommands::performAction(host, "reloadIgnoringCache:", nullptr));
  // The cleanup comes before the loading view in both reloads.
  EXPECT_EQ(host.steps, (std::vector<std::string>{"cleanup", "loading view", "cleanup", "loading view"}));
  EXPECT_EQ(bridge->reloads, (std::vector<int>{0, 1}));
  EXPECT_TRUE(logged("[INFO] [AppDelegate] Reloading browser soft"));
  EXPECT_TRUE(logged("[INFO] [AppDelegate] Reloading browser hard"));
}

// Three windows in turn become the key window, and each sends undo another way. Validation and
// performing are checked apart, as they decide by different rules: in the main window the items
// are disabled and the commands still reach the web app.
TEST_F(MainMenuCommandsTest, UndoGoesToTheWebAppFromItsWindowsAndAlongTheResponderChainElsewhere) {
  // The main window: the web app undoes, whatever the first responder.
  auto main = browserWindow("MainWindow");
  auto plain = std::make_shared<platform::appkit::View>();
  // The view has to be in the window before it can become its first responder.
  main->contentView()->addSubview(plain);
  main->makeKeyAndOrderFront();
  EXPECT_FALSE(validate("menuUndo:").enabled);  // no first responder
  main->makeFirstResponder(plain.get());
  EXPECT_FALSE(validate("menuUndo:").enabled);  // no undo manager, and the window is no "CefNSWindow"
  // Performing does not ask validation first: both commands reach the bridge although the item was
  // just found disabled.
  MainMenuCommands::performAction(host, "menuUndo:", nullptr);
  MainMenuCommands::performAction(host, "menuRedo:", nullptr);
  EXPECT_EQ(bridge->editCommands, (std::vector<std::string>{"undo", "redo"}));

  // A window of the browser's own class: its views always may undo.
  auto cef = browserWindow("Other", "CefNSWindow");
  auto inside = std::make_shared<platform::appkit::View>();
  cef->contentView()->addSubview(inside);
  cef->makeKeyAndOrderFront();
  cef->makeFirstResponder(inside.get());
  // A plain view counts as a browser view here because of its window's class; the view itself has
  // nothing special.
  EXPECT_TRUE(isMainBrowserView(inside.get()));
  EXPECT_TRUE(validate("menuRedo:").enabled);

  // Another window: its responder's undo manager decides, and its chain performs.
  auto other = Window::create(platform::appkit::Rect{{0, 0}, {300, 200}});
  auto editor = std::make_shared<EditingView>();
  // The plain field is the first responder, and the editor around it has the undo manager and
  // performs the commands. Both look-ups must therefore climb from the field to its superview.
  auto field = std::make_shared<platform::appkit::View>();
  other->contentView()->addSubview(editor);
  editor->addSubview(field);
  other->makeKeyAndOrderFront();
  other->makeFirstResponder(field.get());
  EXPECT_FALSE(isMainBrowserView(field.get()));
  auto undo = std::make_shared<platform::appkit::UndoManager>();
  editor->setUndoManager(undo);
  // An undo manager with nothing registered does not enable the item.
  EXPECT_FALSE(validate("menuUndo:").enabled);
  // One registered step is enough for undo, even an empty one. Redo stays disabled, since nothing
  // has been undone yet.
  undo->registerUndo([] {});
  EXPECT_TRUE(validate("menuUndo:").enabled);
  EXPECT_FALSE(validate("menuRedo:").enabled);
  MainMenuCommands::performAction(host, "menuUndo:", nullptr);
  EXPECT_EQ(editor->performed, std::vector<std::string>{"menuUndo:"});
  // Still the two commands from the main window: this undo did not also go to the web app.
  EXPECT_EQ(bridge->editCommands.size(), 2u);
}

// The broadcast window is handed to the host, and another key window is closed by the command
// itself.
TEST_F(MainMenuCommandsTest, CloseGoesThroughTheBroadcastManagerOrTheKeyWindow) {
  // Must do nothing: the comparison of the steps below has room for the broadcast window's one
  // entry alone.
  MainMenuCommands::performAction(host, "menuCloseWindow:", nullptr);  // no key window
  auto broadcast = browserWindow("BroadcastWindow");
  broadcast->makeKeyAndOrderFront();
  MainMenuCommands::performAction(host, "menuCloseWindow:", nullptr);
  EXPECT_EQ(host.steps, std::vector<std::string>{"close broadcast"});
  // The host merely recorded the request, so an open window shows that the command did not close
  // it directly as well.
  EXPECT_FALSE(broadcast->isClosed());
  auto other = Window::create(platform::appkit::Rect{{0, 0}, {300, 200}});
  other->makeKeyAndOrderFront();
  MainMenuCommands::performAction(host, "menuCloseWindow:", nullptr);
  EXPECT_TRUE(other->isClosed());
}

// The same commands with the real delegate. Titles follow the windows that its managers hold, and
// a reload closes those windows, covers the main window and stops the devices.
TEST_F(MainMenuCommandsTest, TheDelegatesWindowsFollowTheMenuAndAReloadClosesThemAndCoversTheMainWindow) {
  auto delegate = makeDelegate();
  app.setDelegate(delegate);
  auto main = browserWindow("MainWindow");
  // Without an autosave name, so that the delegate knows these two windows through the managers
  // they are given to below.
  auto broadcast = browserWindow("");
  auto remote = browserWindow("");
  // Each call validates a new item and gives back its title; whether the item is enabled is not
  // looked at here.
  auto title = [&](const std::string& action) {
    auto item = MenuItem::make("Item", action);
    delegate->validateMenuItem(*item);
    return item->title();
  };
  EXPECT_EQ(title("toggleBroadcastMode:"), "Show Broadcast Window");
  EXPECT_EQ(title("toggleRemoteControl:"), "Show Speaker Notes");
  delegate->broadcastWindowManagerWithWindow(broadcast);
  delegate->remoteControlWindowManagerWithWindow(remote);
  EXPECT_EQ(title("toggleBroadcastMode:"), "Hide Broadcast Window");
  EXPECT_EQ(title("toggleRemoteControl:"), "Hide Speaker Notes");

  // Both kinds of reload must tear down alike. Each turn starts with open windows and ends by
  // opening new ones, as the reload closed the old ones.
  for (const auto* reload : {"reload:", "reloadIgnoringCache:"}) {
    SCOPED_TRACE(reload);
    EXPECT_TRUE(delegate->performAction(reload, nullptr));
    EXPECT_TRUE(broadcast->isClosed());
    EXPECT_TRUE(remote->isClosed());
    // Ends the test if there is no loading view, because the next line goes through the pointer.
    ASSERT_TRUE(delegate->mainAppLoadingView);
    EXPECT_EQ(delegate->mainAppLoadingView->superview(), main->contentView());
    EXPECT_EQ(title("toggleBroadcastMode:"), "Show Broadcast Window");
    EXPECT_EQ(title("toggleRemoteControl:"), "Show Speaker Notes");
    // After a reload the messenger no longer counts the page as ready to receive messages.
    EXPECT_FALSE(InterprocessMessenger::sharedMessenger()->receiverProcessIsReady());
    // The next time the windows are open again.
    broadcast = browserWindow("");
    remote = browserWindow("");
    // Gives the delegate the new window after the reload closed the last one. After the second
    // turn these windows are left open for the toggles below.
    delegate->broadcastWindowManagerWithWindow(broadcast);
    delegate->remoteControlWindowManagerWithWindow(remote);
  }
  EXPECT_EQ(bridge->reloads, (std::vector<int>{0, 1}));

  // The toggles close an open window through its manager.
  delegate->performAction("toggleBroadcastMode:", nullptr);
  delegate->performAction("toggleRemoteControl:", nullptr);
  EXPECT_TRUE(broadcast->isClosed());
  EXPECT_TRUE(remote->isClosed());
  // Each reload stopped the devices (the stops run on the device manager's executor).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Counts in a local copy of the calls, so that both ends of the range belong to the same list
  // while another executor may add to the original.
  auto stops = [&] {
    const auto calls = devices->calls();
    return std::count(calls.begin(), calls.end(), "stopDevices");
  };
  // Runs the main loop's waiting work and yields when there was none. The deadline lets a missing
  // stop fail in the comparison below instead of hanging the test.
  while (stops() < 2 && std::chrono::steady_clock::now() < deadline) {
    if (platform::concurrency::MainLoop::main().runUntilIdle() == 0) std::this_thread::yield();
  }
  EXPECT_EQ(stops(), 2);
}

// The delegate has three ways to answer a close: leave a broadcast window that has no manager,
// close a managed one through its manager, and ask another window to close.
TEST_F(MainMenuCommandsTest, TheDelegateClosesTheBroadcastWindowThroughItsManagerAndOthersByTheirCloseButtonsWay) {
  auto delegate = makeDelegate();
  app.setDelegate(delegate);
  // A broadcast window without a manager stays.
  auto stray = browserWindow("BroadcastWindow");
  stray->makeKeyAndOrderFront();
  delegate->performAction("menuCloseWindow:", nullptr);
  EXPECT_FALSE(stray->isClosed());
  // Closed directly, so that it is out of the way before the managed broadcast window becomes the
  // key window.
  stray->close();

  auto broadcast = browserWindow("");
  delegate->broadcastWindowManagerWithWindow(broadcast);
  broadcast->makeKeyAndOrderFront();
  delegate->performAction("menuCloseWindow:", nullptr);
  EXPECT_TRUE(broadcast->isClosed());

  // Another window decides how it closes.
  auto other = Window::create(platform::appkit::Rect{{0, 0}, {300, 200}});
  int asked = 0;
  // The handler takes the place of closing. It only counts, so one request and a window still open
  // show that the command asked and did not force the close.
  other->setCloseRequestHandler([&] { ++asked; });
  other->makeKeyAndOrderFront();
  delegate->performAction("menuCloseWindow:", nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(other->isClosed());
}

// The item is both the sender and the place where the new state is shown, so a toggle without one
// changes nothing.
TEST_F(MainMenuCommandsTest, TheBalancedModeCommandNeedsAMenuItem) {
  MainMenuCommands::performAction(host, "toggleBalancedMode:", nullptr);
  // No value at all, not even a stored "off".
  EXPECT_FALSE(platform::foundation::UserDefaults::standard()->objectForKey(kBalancedModeKey));
  auto item = MenuItem::make("Balanced Mode", "toggleBalancedMode:");
  MainMenuCommands::performAction(host, "toggleBalancedMode:", item.get());
  // With no stored value, the first toggle turns the mode on.
  EXPECT_EQ(item->state(), ControlStateValue::on);
  EXPECT_TRUE(MainMenuCommands::validateMenuItem(host, *item));
  // The bridge was told once: neither the toggle without an item nor the validation reached it.
  EXPECT_EQ(bridge->balancedModes, std::vector<bool>{true});
  MainMenuCommands::performAction(host, "toggleBalancedMode:", item.get());
  EXPECT_EQ(item->state(), ControlStateValue::off);
  EXPECT_EQ(bridge->balancedModes, (std::vector<bool>{true, false}));
}

// The help address is built from a setting; without it nothing is opened.
TEST_F(MainMenuCommandsTest, TheHelpPageTheActivityLogAndTheCheck) {
  MainMenuCommands::performAction(host, "showHelpRequest:", nullptr);
  MainMenuCommands::performAction(host, "showHelpRequest:", nullptr);
  settle();
  int told = 0;
  for (const auto& line : fileMessages())
    if (line.find("The help address needs the setting VELTO_UPDATE_HOST") != std::string::npos) ++told;
  // Two failed requests give one message, so repeated clicks do not fill the log.
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(opener->opened.empty());
  ::setenv("VELTO_UPDATE_HOST", "Help.Example.test", 1);
  // The same command now works, so the setting is read again at each request and the earlier
  // failure is not remembered.
  MainMenuCommands::performAction(host, "showHelpRequest:", nullptr);
  MainMenuCommands::performAction(host, "showActivityLog:", nullptr);
  // Ends the test when a link is missing, as the lines below index the list.
  ASSERT_EQ(opener->opened.size(), 2u);
  // The host is written in lower case: "Help.Example.test" becomes "help.example.test", with a
  // fixed path behind it.
  EXPECT_EQ(opener->opened[0], "https://help.example.test/mac/corvel/links/help");
  // The activity log is opened as a local file; the folder is left open here, and only the file's
  // name is checked.
  EXPECT_EQ(opener->opened[1].substr(0, 7), "file://");
  EXPECT_NE(opener->opened[1].find("/desktop-applog-native.txt"), std::string::npos);
  MainMenuCommands::performAction(host, "checkForUpdates:", nullptr);
  EXPECT_EQ(host.steps, std::vector<std::string>{"check for updates"});
}

// Covers the commands for developers: log messages, the floating main window and the API tester.
TEST_F(MainMenuCommandsTest, TheTestsMenu) {
  EXPECT_EQ(TestError().errorDomain(), "TestError");
  EXPECT_EQ(TestError().errorCode(), 0);
  MainMenuCommands::performAction(host, "logInfoMessageAndError:", nullptr);
  MainMenuCommands::performAction(host, "logInfoAndErrorTestMessagesNotAsserting:", nullptr);
  EXPECT_TRUE(logged("[INFO] [AppDelegate] This is a test info message."));
  EXPECT_TRUE(logged("[ERROR] [AppDelegate] Logging TestError: This is a TestError message."));
  EXPECT_TRUE(logged("[ERROR] [AppDelegate] This is a test error message, which must not crash."));

  // Floating twice returns to the normal level; without a main window the windows are still reported.
  MainMenuCommands::performAction(host, "toggleMainAppWindowFloating:", nullptr);
  auto main = browserWindow("MainWindow");
  // Level 5 is neither the floating level nor the normal one. The first toggle moves it to 3 and
  // the second to 0, so the earlier level is not restored.
  main->setLevel(5);
  MainMenuCommands::performAction(host, "toggleMainAppWindowFloating:", nullptr);
  EXPECT_EQ(main->level(), 3);
  MainMenuCommands::performAction(host, "toggleMainAppWindowFloating:", nullptr);
  EXPECT_EQ(main->level(), 0);
  // Three entries for three toggles, including the first one, which found no main window.
  EXPECT_EQ(host.steps, (std::vector<std::string>{"app windows", "app windows", "app windows"}));

  MainMenuCommands::performAction(host, "showCorvelAPITester:", nullptr);
  EXPECT_EQ(bridge->apiTesterOpenings, 1);
}

// Loads the application's real menu file, so the action names in it and those the delegate knows
// are checked against each other.
TEST_F(MainMenuCommandsTest, TheDelegateValidatesAndAnswersTheMainMenusCommands) {
  // Replaces the value from SetUp before the delegate is made, and TearDown clears it.
  setArchitectureForTesting("arm64");
  auto delegate = makeDelegate();
  auto menu = platform::appkit::InterfaceFile::load(std::filesystem::path(VELTO_SOURCE_DIR) / "resources/MainMenu.json",
                                                    delegate);
  app.setDelegate(delegate);
  app.setMainMenu(menu);
  delegate->awakeFromNib();
  // Runs the work that waking the delegate left on the main loop, before the items are looked at.
  platform::concurrency::MainLoop::main().runUntilIdle();
  EXPECT_TRUE(delegate->performanceMenuItem->isHidden());

  const auto beta = menu->itemWithAction("toggleBetaOptIn:");
  // Updating the menu around the item makes the delegate validate it, which sets the title and
  // state checked next.
  beta->menu()->update();
  EXPECT_EQ(beta->title(), "Join the velto Beta");
  EXPECT_TRUE(beta->isEnabled());
  const auto balanced = menu->itemWithAction("toggleBalancedMode:");
  balanced->menu()->update();
  EXPECT_FALSE(balanced->isEnabled());
  // The camera items as the device manager sets them: none while its state is unknown, then
  // the one that fits.
  const auto install = menu->itemWithAction("activateCameraExtension:");
  const auto uninstall = menu->itemWithAction("deactivateCameraExtension:");
  install->menu()->update();
  EXPECT_TRUE(install->isHidden());
  EXPECT_FALSE(install->isEnabled());
  EXPECT_TRUE(uninstall->isHidden());
  EXPECT_FALSE(uninstall->isEnabled());
  // A known state makes the matching item appear, but only after the menu is updated again.
  devices->cameraExtensionStateProvider().setState(DeviceManager::CameraExtensionStateProvider::State::notInstalled());
  install->menu()->update();
  EXPECT_EQ(install->title(), "Install velto Camera\u2026");
  EXPECT_TRUE(install->isEnabled());
  EXPECT_FALSE(install->isHidden());
  EXPECT_TRUE(uninstall->isHidden());
  const auto reloadIgnoringCache = menu->itemWithAction("reloadIgnoringCache:");
  reloadIgnoringCache->menu()->update();
  EXPECT_TRUE(reloadIgnoringCache->isHidden());

  // Command-R reloads through the delegate.
  app.sendEvent(Event::keyDown("r", platform::appkit::commandKeyMask));
  // A single 0: the shortcut reached the soft reload and not the hidden hard one.
  EXPECT_EQ(bridge->reloads, std::vector<int>{0});
  // Stands for a sender of another kind. The delegate still answers that it handled the command,
  // but the mode must not change.
  int notAnItem = 0;
  EXPECT_TRUE(delegate->performAction("toggleBalancedMode:", &notAnItem));
  EXPECT_TRUE(bridge->balancedModes.empty());
}

// Runs the real command line against a replaced tool, then makes the relaunch fail so that the
// test process lives on.
TEST_F(MainMenuCommandsTest, ResettingPermissionsRunsTheCommandLineThenRelaunches) {
  // The two resets are joined by a semicolon, so the shell runs the second even when the first
  // fails.
  EXPECT_EQ(TestsMenuCommands::resetCommandLine("app.velto.corvel"),
            "tccutil reset Microphone app.velto.corvel; tccutil reset Camera app.velto.corvel");
  // A tccutil that records its arguments, where the stand-in system's tools lie beside the bundle.
  const auto bin = velto::testing::homeDir() / "velto-system";
  std::filesystem::create_directories(bin);
  const auto record = velto::testing::homeDir() / "tccutil.txt";
  // Appends, so that both runs leave a line in the record. The temporary stream closes at the end
  // of the statement, which completes the script before it is run.
  std::ofstream(bin / "tccutil") << "#!/bin/sh\necho \"$@\" >> '" << record.string() << "'\n";
  // A new file has no execute permission, and the shell could not start the tool without it.
  std::filesystem::permissions(bin / "tccutil", std::filesystem::perms(0755));
  const auto bundleFolder = velto::testing::homeDir() / "Velto.app";
  std::filesystem::create_directories(bundleFolder / "Contents");
  std::ofstream(bundleFolder / "Contents/Info.json") << R"({"CFBundleIdentifier": "app.velto.corvel"})";
  // From here on the main bundle is this folder; its identifier is the one expected in the
  // recorded arguments.
  platform::foundation::Bundle::setMain(std::make_shared<platform::foundation::Bundle>(bundleFolder));

  // The relaunch fails: its waiting shell cannot start.
  setRelaunchShellForTesting("/nonexistent/sh");
  MainMenuCommands::performAction(host, "resetCaptureDevicePermissionsAndRelaunch:", nullptr);
  // Put back at once, so that later relaunches do not meet the missing shell.
  setRelaunchShellForTesting({});
  // Read without waiting, so the command must have finished both resets before it returned.
  std::ifstream in(record);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "reset Microphone app.velto.corvel");
  EXPECT_EQ(second, "reset Camera app.velto.corvel");
  std::string failure;
  for (const auto& line : fileMessages())
    if (line.rfind("[ERROR] [AppDelegate] Failed to reset capture device permissions and relaunch: ", 0) == 0)
      failure = line;
  // The system's own reason must be in the message, so the log tells why the relaunch failed.
  EXPECT_NE(failure.find("No such file or directory"), std::string::npos) << failure;
  EXPECT_EQ(failure.back(), '.');
  // The application must not exit when nothing is waiting to start it again.
  EXPECT_TRUE(exits.empty());
}

}  // namespace
