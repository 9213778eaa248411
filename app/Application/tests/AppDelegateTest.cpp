/*
 * Tests the application delegate from launch to exit: the bundle mover, the address lookup, the
 * routing of new and loaded browser windows, the title bar accessories and the clean-up at
 * termination. The fixture's recorders stand in for the device manager, the browser bridge,
 * analytics and the alerts, and much of the order is checked through the positions of log lines.
 * Work crosses threads, so a test drives the delegate, pumps the main loop until a condition holds
 * and then compares. The exit tests run on a manual clock that a second thread advances while the
 * main thread waits.
 */
#include "app/Application/tests/ShellFixture.h"

#include "app/Analytics/Analytics.h"
#include "app/Analytics/AnalyticsClient.h"
#include "app/Application/AppDelegate.h"
#include "app/Application/ApplicationExtensions.h"
#include "app/Browser/Browser.h"
#include "app/Browser/WebApp.h"
#include "app/Extensions/URLExtensions.h"
#include "app/Extensions/WindowExtensions.h"
#include "app/InterprocessMessage/InterprocessMessage.h"
#include "app/PerformanceMenu/BalancedMode.h"
#include "app/ScreenShare/PresenterNotifications.h"
#include "packages/Common/BaseError.h"
#include "platform/concurrency/Timer.h"
#include "platform/foundation/UserDefaults.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::appkit::makeRect;
using platform::appkit::Window;
using platform::foundation::UserDefaults;
using WebAppType = CEFBrowser::WebAppType;

// A type of its own for the error the mover reports. Whether it counts as benign is set separately
// through moverErrorIsBenign, not derived from this type.
struct MoverFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class AppDelegateTest : public ShellFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first. With the variable removed after it, a lookup fails with a
    // known reason unless a test sets URLOverride, whatever the machine's environment holds.
    ShellFixture::SetUp();
    ::unsetenv("VELTO_SERVICE_ORIGIN_PRODUCTION");
    // The messenger and the default minimum size outlast a test, so they are put back before each
    // one; otherwise a ready flag or a size could come from an earlier test.
    InterprocessMessenger::resetForTesting();
    WindowExtensions::resetDefaultWindowMinSizeForTesting();
    app.registerWindowClass(kCEFWindowClassName);
  }

  // Pumps the main loop until `done` holds; false after ten seconds. The work runs on other
  // executors too (the device manager, analytics), so this is a bounded wait on a condition.
  bool pumpUntil(const std::function<bool()>& done) {
    // Measured on the real clock, not a manual one, so a stuck condition still ends the wait.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto& loop = platform::concurrency::MainLoop::main();
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Zero means that the loop had nothing to run. Yielding then gives the other executors'
      // threads a turn instead of spinning.
      if (loop.runUntilIdle() == 0) std::this_thread::yield();
    }
    return true;
  }

  std::vector<std::string> messages() { return fileMessages(); }
  // Where the next message will be (for cases that share one log).
  std::size_t mark() { return messages().size(); }
  // The messages from `from` on that end with `text`, counted.
  std::size_t count(const std::string& text, std::size_t from = 0) {
    // Compared by the end of the line because each message starts with its level and place. The
    // log is read afresh on each call, so a condition in pumpUntil() sees new lines.
    std::size_t n = 0;
    const auto all = messages();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].ends_with(text)) ++n;
    return n;
  }
  // The position of the first message from `from` on that ends with `text`; -1 when none.
  long position(const std::string& text, std::size_t from = 0) {
    // The result is an index into the whole log, not relative to `from`, so positions found with
    // different texts can be compared with each other.
    const auto all = messages();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].ends_with(text)) return static_cast<long>(i);
    return -1;
  }
  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (const auto& e : analytics->events()) names.push_back(e.name);
    return names;
  }
  bool hasEvent(const std::string& name) {
    const auto names = eventNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  std::vector<std::string> deviceCalls() { return devices->calls(); }
  // True from `times` calls on, not at exactly that number. A test that needs the exact number
  // counts deviceCalls() itself.
  bool deviceCalled(const std::string& call, std::size_t times = 1) {
    const auto calls = deviceCalls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call)) >= times;
  }

  std::shared_ptr<AppDelegate> launchedDelegate() {
    auto delegate = makeDelegate();
    // Makes it the application's delegate as well. Tests that launch several in a loop take it off
    // again with setDelegate({}) before the next round.
    app.setDelegate(delegate);
    return delegate;
  }

  std::shared_ptr<Window> browserWindow(platform::appkit::Rect frame = makeRect(0, 0, 800, 600)) {
    return Window::create(frame, kCEFWindowClassName);
  }

  static Common::Result<CEFBrowser::CreationInfo> created(
      WebAppType type, std::shared_ptr<Window> window, std::optional<std::string> url = "https://app.velto.app/talk") {
    CEFBrowser::CreationInfo info;
    info.webAppType = type;
    info.window = std::move(window);
    // Without a text the URL stays unset, which the routing reports as "unavailable URL".
    if (url) info.url = platform::foundation::Url::parse(*url);
    return Common::Result<CEFBrowser::CreationInfo>::success(std::move(info));
  }
  static Common::Result<CEFBrowser::LoadInfo> loaded(WebAppType type, std::intptr_t status = 200) {
    CEFBrowser::LoadInfo info;
    info.webAppType = type;
    info.url = platform::foundation::Url::parse("https://app.velto.app/talk");
    info.httpStatusCode = status;
    return Common::Result<CEFBrowser::LoadInfo>::success(std::move(info));
  }

  // The main window as the browser host would make it and the delegate sets it up.
  std::shared_ptr<Window> mainWindow(AppDelegate& delegate) {
    auto window = browserWindow();
    // Goes through the delegate's own handler instead of setting the window up directly, so the
    // window also gets its loading view and autosave name.
    delegate.browserWasCreated(created(WebAppType::velto, window));
    return window;
  }
};

// ---- Launch ----

TEST_F(AppDelegateTest, LaunchRunsInOrderAndOpensTheMainWindowAfterTheThreeRecords) {
  struct Case {
    // Three states: the key absent, false or true. Absent has to behave like false, hence
    // value_or(false) below.
    std::optional<bool> showControls;
  };
  for (const auto c : {Case{std::nullopt}, Case{false}, Case{true}}) {
    SCOPED_TRACE(c.showControls ? (*c.showControls ? "ShowCEFControls true" : "false") : "absent");
    auto defaults = UserDefaults::standard();
    defaults->setString("URLOverride", "https://app.velto.app/talk?room=7");
    if (c.showControls) defaults->setBool("ShowCEFControls", *c.showControls);
    // The bridge serves all three rounds, so its records are emptied before the counts below are
    // waited for.
    bridge->createdWindows.clear();
    bridge->appWindows.clear();
    const auto from = mark();
    auto delegate = launchedDelegate();
    // Held before the launch starts, so the first record update blocks and the launch can be
    // observed standing still.
    devices->holdRecordUpdates();
    delegate->applicationWillFinishLaunching(app);
    delegate->applicationDidFinishLaunching(app);

    // The record updates are awaited: nothing is launched while the first one waits.
    ASSERT_TRUE(pumpUntil([&] { return hasEvent("finished_launch"); }));
    // The loop does not clear the analytics events, so from the second round on the wait above may
    // hold at once. This count was reset and shows that the present launch has got as far as the
    // app windows' record.
    ASSERT_TRUE(pumpUntil([&] { return bridge->appWindows.size() == 1; }));
    // Lets whatever is queued run, so a web app launched too early would show up in the two checks
    // that follow.
    platform::concurrency::MainLoop::main().runUntilIdle();
    EXPECT_TRUE(bridge->createdWindows.empty());
    EXPECT_EQ(position("Launching web app: https://app.velto.app/talk?room=7", from), -1);
    devices->releaseRecordUpdates();
    ASSERT_TRUE(pumpUntil([&] { return bridge->createdWindows.size() == 1; }));

    EXPECT_EQ(bridge->createdWindows[0].url, "https://app.velto.app/talk?room=7");
    EXPECT_EQ(bridge->createdWindows[0].showControls, c.showControls.value_or(false));
    EXPECT_EQ(bridge->appWindows, std::vector<bool>{false});
    // Compares the whole list: each update once, in this order, and no other call to the device
    // manager.
    EXPECT_EQ(deviceCalls(),
              (std::vector<std::string>{"updateCorvelWithVirtualCamera", "updateCorvelWithAppCapabilities"}));
    EXPECT_FALSE(delegate->webAppNotLaunched);
    EXPECT_EQ(devices->delegate(), delegate);
    EXPECT_TRUE(delegate->statusItemManager()->statusItem());

    const long mover = position("Starting app bundle mover.", from);
    const long records = position("Updating web app with app windows.", from);
    const long launching = position("Launching web app: https://app.velto.app/talk?room=7", from);
    const long creating = position("Creating CEF root window.", from);
    // A missing line has position -1. With the first one required to be at least 0, the strict
    // chain below also proves that the other three were found.
    EXPECT_GE(mover, 0);
    EXPECT_LT(mover, records);
    EXPECT_LT(records, launching);
    EXPECT_LT(launching, creating);

    app.setDelegate({});
    // The round without the key must not inherit a value, and neither should what runs later.
    defaults->removeObjectForKey("ShowCEFControls");
    // A fresh recorder for each round, since deviceCalls() is compared as a whole.
    devices = std::make_shared<RecordingDeviceManager>();
  }
}

TEST_F(AppDelegateTest, TheLaunchRegistersTheThreeHandlersOnTheMainQueue) {
  UserDefaults::standard()->setString("URLOverride", "https://app.velto.app/talk");
  auto delegate = launchedDelegate();
  delegate->applicationDidFinishLaunching(app);
  // The picker's manager takes the request (here without a window to attach its sheet to); a text
  // object is no request.
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  // Taken after the launch, so just the lines caused by the two notifications are counted. One
  // holds a number, the other a text, and a single message is expected.
  const auto from = mark();
  center.post(platform::foundation::Notification(PresenterNotifications::showScreensharePicker, std::int64_t{7}));
  center.post(platform::foundation::Notification(PresenterNotifications::showScreensharePicker, std::string("8")));
  EXPECT_EQ(count("Couldn't find main window to attach share sheet.", from), 0u);  // later, on the main queue
  ASSERT_TRUE(pumpUntil([&] { return count("Couldn't find main window to attach share sheet.", from) == 1; }));
  // A second pass over the loop: had the text object been taken as a request too, its message
  // would raise the count to two.
  platform::concurrency::MainLoop::main().runUntilIdle();
  EXPECT_EQ(count("Couldn't find main window to attach share sheet.", from), 1u);

  // Resizing the main window keeps its minimum; closing another window logs "Closing window.".
  auto main = mainWindow(*delegate);
  // Spoils the minimum on purpose. The resize that follows has to bring the default back, which
  // shows that the resize handler is at work.
  main->setMinSize({10, 10});
  main->setFrame(makeRect(0, 0, 1000, 700));
  platform::concurrency::MainLoop::main().runUntilIdle();
  EXPECT_EQ(main->minSize(), WindowExtensions::defaultWindowMinSize());
  // Made without the browser's window class and not set up by the delegate, so it is just another
  // window to the close handler.
  Window::create(makeRect(0, 0, 10, 10))->close();
  ASSERT_TRUE(pumpUntil([&] { return count("Closing window.") == 1; }));
}

TEST_F(AppDelegateTest, TheBundleMoversErrorsAreLoggedAndARealOneIsShown) {
  struct Case {
    const char* name;
    bool benign;
  };
  for (const auto c : {Case{"benign", true}, Case{"real", false}}) {
    SCOPED_TRACE(c.name);
    UserDefaults::standard()->setString("URLOverride", "https://app.velto.app/talk");
    // The mover reports this error instead of a choice. The same error is used in both rounds;
    // just the benign flag differs.
    moverError = std::make_exception_ptr(MoverFailure("The bundle could not be moved."));
    moverErrorIsBenign = c.benign;
    // Queued for the real error alone. A benign one that showed an alert would have no answer
    // waiting for it.
    if (!c.benign) alerts->expect("Failed to move velto to Applications folder.", "OK");
    const auto from = mark();
    auto delegate = launchedDelegate();
    delegate->applicationDidFinishLaunching(app);
    // The launch goes on in every case.
    ASSERT_TRUE(pumpUntil([&] { return !bridge->createdWindows.empty(); }));
    EXPECT_EQ(count("App bundle mover cancelled: The bundle could not be moved.", from), c.benign ? 1u : 0u);
    EXPECT_EQ(count("Failed to move app bundle: The bundle could not be moved.", from), c.benign ? 0u : 1u);
    if (!c.benign) {
      // The benign round runs first and shows nothing, so the single alert in the list belongs to
      // this round.
      ASSERT_EQ(alerts->shown().size(), 1u);
      EXPECT_EQ(alerts->shown()[0].informativeText, "The bundle could not be moved.");
    }
    // No answer may be left over: the expected alert did come up.
    EXPECT_EQ(alerts->pendingCount(), 0u);
    app.setDelegate({});
    bridge->createdWindows.clear();
  }
}

TEST_F(AppDelegateTest, TheBundleMoverHandsTheUsersChoiceToTheDelegate) {
  using Action = AppBundleMover::Action;
  // Each action beside the text the delegate logs for it. Cancelling has two texts, depending on
  // whether the user also asked not to be asked again.
  const std::pair<Action, const char*> cases[] = {
      {Action::cancel(false), "Cancel"},
      {Action::cancel(true), "Cancel with suppression"},
      {Action::moveReplace(), "Move or replace"},
      {Action::launchExistingVersionInApplicationsFolder(), "Launch existing version in Applications folder"},
  };
  UserDefaults::standard()->setString("URLOverride", "https://app.velto.app/talk");
  for (const auto& [action, text] : cases) {
    SCOPED_TRACE(text);
    moverChoice = action;
    const auto from = mark();
    auto delegate = launchedDelegate();
    delegate->applicationDidFinishLaunching(app);
    ASSERT_TRUE(pumpUntil([&] { return !bridge->createdWindows.empty(); }));
    const auto selection = position(std::string("App bundle mover selection: ") + text, from);
    // Strictly after the start line, so a selection that was not logged (-1) fails here as well.
    EXPECT_GT(selection, position("Starting app bundle mover.", from));
    EXPECT_EQ(count("App bundle mover selection: ", from), 0u) << "no line ends with the bare prefix";
    // The choice is logged before the web app is launched, and the launch follows for each of the
    // four choices.
    EXPECT_LT(selection, position("Launching web app: https://app.velto.app/talk", from));
    app.setDelegate({});
    bridge->createdWindows.clear();
  }
}

TEST_F(AppDelegateTest, AFailedLookupShowsTheErrorWithQuitAndQuits) {
  // SetUp() removed the variable and no URLOverride is set here, so the lookup has no address to
  // use.
  const std::string reason = "The service API origin is not set: VELTO_SERVICE_ORIGIN_PRODUCTION";
  alerts->expect(reason, "Quit");
  auto delegate = launchedDelegate();
  delegate->applicationDidFinishLaunching(app);
  ASSERT_TRUE(pumpUntil([&] { return context->quitCalls == 1; }));
  ASSERT_EQ(alerts->shown().size(), 1u);
  EXPECT_EQ(alerts->shown()[0].buttons, std::vector<std::string>{"Quit"});
  // Level and place are part of the text, which pins the failure to the fault level.
  EXPECT_EQ(count("[FAULT] [AppDelegate] Failed to launch web app: " + reason), 1u);
  EXPECT_TRUE(bridge->createdWindows.empty());
  // The failure ends the launch before the app windows are reported, so neither record has an
  // entry.
  EXPECT_TRUE(bridge->appWindows.empty());
}

TEST_F(AppDelegateTest, TwoLaunchesMakeOneLookupAndOneWindow) {
  UserDefaults::standard()->setString("URLOverride", "https://app.velto.app/talk");
  auto delegate = launchedDelegate();
  delegate->launchWebApp();
  // Refused although no window exists yet: the launch is marked when the lookup begins, not when
  // it ends.
  delegate->launchWebApp();  // while the first lookup runs
  ASSERT_TRUE(pumpUntil([&] { return !bridge->createdWindows.empty(); }));
  delegate->launchWebApp();
  platform::concurrency::MainLoop::main().runUntilIdle();
  EXPECT_EQ(bridge->createdWindows.size(), 1u);
  EXPECT_EQ(count("Launching web app: https://app.velto.app/talk"), 1u);
  // Three calls give one launch and two refusals, one during the lookup and one after the window
  // was made.
  EXPECT_EQ(count("Not launching main web app because it was already launched."), 2u);
}

// ---- Each load, reloads and termination ----

TEST_F(AppDelegateTest, EachLoadOfTheMainWebAppFinishesTheSetUpAndAReloadTearsItDown) {
  auto delegate = launchedDelegate();
  auto main = mainWindow(*delegate);
  // This name marks a window as the main one; later tests look for it to tell whether a window was
  // set up as such.
  EXPECT_EQ(main->frameAutosaveName(), "MainWindow");
  ASSERT_TRUE(delegate->mainAppLoadingView);
  EXPECT_EQ(delegate->mainAppLoadingView->superview(), main->contentView());
  // These two windows exist so that the clean-up below has something to close.
  auto broadcast = browserWindow();
  delegate->browserWasCreated(created(WebAppType::broadcast, broadcast));
  auto remote = browserWindow();
  delegate->browserWasCreated(created(WebAppType::miniRemote, remote));

  // The second round loads with status 500: a server error still finishes the set-up like a good
  // load.
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE(load);
    const auto view = delegate->mainAppLoadingView;
    ASSERT_TRUE(view);
    delegate->browserDidFinishLoading(loaded(WebAppType::velto, load == 1 ? 200 : 500));
    EXPECT_FALSE(view->superview());
    EXPECT_FALSE(delegate->mainAppLoadingView);
    EXPECT_TRUE(InterprocessMessenger::sharedMessenger()->receiverProcessIsReady());
    // The recorder keeps the calls of both rounds, so the number asked for grows with `load`.
    ASSERT_TRUE(pumpUntil([&] { return deviceCalled("startDevices", load); }));
    ASSERT_TRUE(pumpUntil([&] { return eventNames().size() == static_cast<std::size_t>(load); }));
    EXPECT_EQ(count("Finished main app setup."), static_cast<std::size_t>(load));

    // The reload menu's way: clean up, cover the window, reload.
    delegate->cleanup();
    EXPECT_FALSE(InterprocessMessenger::sharedMessenger()->receiverProcessIsReady());
    ASSERT_TRUE(pumpUntil([&] { return deviceCalled("stopDevices", load); }));
    // Cleaning up closes both windows but keeps their managers, which the next two lines check. In
    // the second round the windows are already closed and have to stay so.
    EXPECT_TRUE(broadcast->isClosed());
    EXPECT_TRUE(remote->isClosed());
    EXPECT_TRUE(delegate->broadcastWindowManager);
    EXPECT_TRUE(delegate->remoteControlWindowManager);
    // Covers the window again, which gives the next round the loading view it starts from.
    delegate->showMainAppWindowLoadingView();
  }
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"finished_load", "finished_load"}));
  // A reload stops the devices but not the Stream Deck manager; the termination test expects that
  // one to stop.
  EXPECT_FALSE(deviceCalled("stopStreamDeckManager"));
}

TEST_F(AppDelegateTest, AfterTheLoopTheCleanUpRunsOnceAndTheExitWaitsForIt) {
  // One clock for the delegate's services and for finishTermination(), so a single advance moves
  // both waits.
  platform::concurrency::ManualClock shutdownClock;
  AppDelegate::Services services;
  services.makeDeviceManager = [this](std::shared_ptr<WebApp::Main>) -> std::shared_ptr<DeviceManager> {
    return devices;
  };
  // Does nothing: the launch is no part of this test, which begins at termination.
  services.moveToApplicationsFolder = [](std::weak_ptr<AppBundleMoverDelegate>) {};
  services.isBenignAppBundleMoverError = [](const std::exception_ptr&) { return false; };
  services.clock = &shutdownClock;
  auto delegate = std::make_shared<AppDelegate>(std::move(services));
  app.setDelegate(delegate);

  // The half-second sleep at the task's end and the entry point's 2-s limit wait on the clock.
  std::jthread advancer([&] {
    // The waiting is done on the main thread, so another thread has to move the clock. It holds
    // back until both waits are registered; an earlier advance would not count for one that starts
    // later.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (shutdownClock.pendingCount() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Ends the half-second sleep but leaves 1.5 s of the exit's limit, so the return has to come
    // from the finished clean-up.
    shutdownClock.advance(500ms);
  });
  VeltoApp::finishTermination(app, shutdownClock);
  advancer.join();
  EXPECT_TRUE(delegate->terminationCleanUpHasEnded());
  EXPECT_EQ(count("Shutdown complete"), 1u);
  EXPECT_EQ(analytics->recordingClient().flushCount(), 1);
  ASSERT_TRUE(pumpUntil([&] { return deviceCalled("stopDevices"); }));
  const auto calls = deviceCalls();
  // Exactly one call, where deviceCalled() would also accept more.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stopStreamDeckManager"), 1);
  EXPECT_FALSE(InterprocessMessenger::sharedMessenger()->receiverProcessIsReady());
}

TEST_F(AppDelegateTest, TheExitWaitsForTheShutdownUploadWithinItsBound) {
  struct Case {
    const char* name;
    // When the upload ends; none: not before the exit.
    std::optional<std::chrono::milliseconds> uploadEnds;
  };
  auto& client = analytics->recordingClient();
  // The first upload ends after one of the two seconds the exit waits, so the clean-up finishes in
  // time. The second has no end, and the limit decides.
  for (const auto& c : {Case{"an upload of one second", 1000ms}, Case{"an upload that outlasts the bound", {}}}) {
    SCOPED_TRACE(c.name);
    // Clears what start-up keeps in statics, so both rounds begin alike.
    VeltoApp::resetForTesting();
    client.setHoldsUploads(true);
    const auto from = mark();
    auto delegate = makeDelegate();
    app.setDelegate(delegate);
    // Starts as true, so the expectation below fails unless the second thread really read the
    // state during the upload.
    std::atomic<bool> endedDuringUpload{true};
    std::jthread advancer([&] {
      // Just a backstop in real time; the durations under test pass on the manual clock.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      // The upload is awaited and the entry point's two seconds run.
      while ((client.heldUploadWaits() < 1 || shutdownClock.pendingCount() < 1) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      // Read while the upload is held. The clean-up must not call itself finished at this point.
      endedDuringUpload = delegate->terminationCleanUpHasEnded();
      // Two seconds at once: the limit passes while the upload is still held, and
      // finishTermination() returns without the clean-up's end.
      if (!c.uploadEnds) return shutdownClock.advance(2000ms);
      // One second of the limit is used here and half a second by the sleep below: 1.5 of the 2
      // seconds.
      shutdownClock.advance(*c.uploadEnds);
      client.completeHeldUploads();
      // Then the half-second sleep.
      while (shutdownClock.pendingCount() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      // Sent when two waits are pending, the exit's limit and the sleep. The sleep starts after
      // the upload has ended, so it needs an advance of its own.
      shutdownClock.advance(500ms);
    });
    VeltoApp::finishTermination(app, shutdownClock);
    advancer.join();
    EXPECT_FALSE(endedDuringUpload);
    // The clean-up has ended by the time of the return just when the upload did.
    EXPECT_EQ(delegate->terminationCleanUpHasEnded(), c.uploadEnds.has_value());
    EXPECT_EQ(count("Shutdown complete", from), c.uploadEnds ? 1u : 0u);
    // The process would have ended here; the test lets the task finish.
    client.completeHeldUploads();
    ASSERT_TRUE(pumpUntil([&] {
      // Where the limit passed first, the task still has its sleep ahead. Each pass moves the
      // clock on until the clean-up reports its end.
      if (shutdownClock.pendingCount() > 0) shutdownClock.advance(500ms);
      return delegate->terminationCleanUpHasEnded();
    }));
    // The line comes once in both rounds, merely later in the second, where the wait was given up.
    EXPECT_EQ(count("Shutdown complete", from), 1u);
    app.setDelegate({});
  }
  client.setHoldsUploads(false);
}

// A delegate whose clean-up never ends.
class EndlessCleanUp : public platform::appkit::ApplicationDelegate, public TerminationCleanUp {
 public:
  // Counted to show that the delegate is told of the termination once, however long the wait
  // lasts.
  void applicationWillTerminate(platform::appkit::Application&) override { ++calls; }
  // The wait therefore ends by the timer alone.
  bool terminationCleanUpHasEnded() const override { return false; }
  int calls = 0;
};

TEST_F(AppDelegateTest, ACleanUpThatNeverEndsHoldsTheExitTwoSecondsOnTheClock) {
  auto delegate = std::make_shared<EndlessCleanUp>();
  app.setDelegate(delegate);
  // Passed straight to finishTermination(); this delegate has no timed work of its own, so the
  // limit is the one entry to wait for.
  platform::concurrency::ManualClock shutdownClock;
  std::atomic<bool> returned{false};
  std::atomic<bool> sawItWaiting{false};
  std::jthread advancer([&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (shutdownClock.pendingCount() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // One millisecond short of the two seconds: the wait must still be going on.
    shutdownClock.advance(1999ms);
    // A task posted after the advance has run on the main loop: the timer had its chance.
    std::atomic<bool> marker{false};
    // Advancing the clock just makes a timer due, its handler runs on the loop. Once this later
    // task has run, a timer that was due too early would have run as well.
    platform::concurrency::MainLoop::main().post([&] { marker = true; });
    while (!marker && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // `returned` is set after finishTermination() has come back, so false here means that the main
    // thread is still waiting.
    sawItWaiting = !returned;
    // Completes the 2,000 ms and lets the timer end the wait.
    shutdownClock.advance(1ms);
  });
  // A quit of the loop still queued from the run must not end the wait early or stall it.
  platform::concurrency::MainLoop::main().quit();
  VeltoApp::finishTermination(app, shutdownClock);
  returned = true;
  advancer.join();
  // Read after the join, when the second thread has stored its result.
  EXPECT_TRUE(sawItWaiting);
  EXPECT_EQ(delegate->calls, 1);
}

// ---- The page's bridge and the menu outlets ----

TEST_F(AppDelegateTest, EachBridgeInitialisationInstallsATitleBarAccessoryWhenNoneIsStored) {
  auto delegate = launchedDelegate();
  delegate->applicationWillFinishLaunching(app);
  auto& web = *delegate->browser()->mainWebApp();
  auto initialise = [&] {
    // Lowered first so that raising it is a change again, as with a new handshake. The loop then
    // runs because the delegate reacts there.
    web.corvelBridgeIsInitialized = false;
    web.corvelBridgeIsInitialized = true;
    platform::concurrency::MainLoop::main().runUntilIdle();
  };

  // With no main window it is stored but not installed.
  initialise();
  ASSERT_EQ(accessories.size(), 1u);
  EXPECT_EQ(delegate->cameraExtensionTitleBarAccessoryViewController(), accessories[0]);
  // The accessory was made and stored, but there was no main window to add it to.
  EXPECT_TRUE(accessories[0]->addedTo.empty());
  delegate->cleanup();
  // The clean-up takes the accessory off even though it was not on a window, and forgets it, so
  // the next handshake makes a new one.
  EXPECT_EQ(accessories[0]->removals, 1);
  EXPECT_FALSE(delegate->cameraExtensionTitleBarAccessoryViewController());

  auto main = mainWindow(*delegate);
  initialise();
  ASSERT_EQ(accessories.size(), 2u);
  EXPECT_EQ(accessories[1]->addedTo, (std::vector<Window*>{main.get()}));
  // A further handshake of the same load keeps it.
  initialise();
  // Still two: a stored accessory keeps the handshake from making another.
  EXPECT_EQ(accessories.size(), 2u);
  EXPECT_EQ(accessories[1]->removals, 0);
  // A reload takes it off; the next handshake installs a fresh one.
  delegate->cleanup();
  EXPECT_EQ(accessories[1]->removals, 1);
  initialise();
  ASSERT_EQ(accessories.size(), 3u);
  EXPECT_EQ(accessories[2]->addedTo, (std::vector<Window*>{main.get()}));
  // The one taken off is not put back; it was added once in its life.
  EXPECT_EQ(accessories[1]->addedTo.size(), 1u);
  // Two clean-ups ran above, and the device calls arrive from another executor, so both are
  // awaited.
  ASSERT_TRUE(pumpUntil([&] { return deviceCalled("stopDevices", 2); }));

  // Storing another one takes the previous one off; storing the same one does nothing.
  auto other = std::make_shared<RecordingAccessory>();
  delegate->setCameraExtensionTitleBarAccessoryViewController(other);
  // Added once and not removed in spite of the two calls, so storing the same object again changes
  // nothing.
  delegate->setCameraExtensionTitleBarAccessoryViewController(other);
  EXPECT_EQ(accessories[2]->removals, 1);
  EXPECT_EQ(other->addedTo.size(), 1u);
  EXPECT_EQ(other->removals, 0);
}

TEST_F(AppDelegateTest, ThePerformanceItemIsSetUpEvenWithoutTheTestsItem) {
  for (const char* architecture : {"arm64", "x86_64"}) {
    SCOPED_TRACE(architecture);
    setArchitectureForTesting(architecture);
    auto delegate = makeDelegate();
    auto item = platform::appkit::MenuItem::make("Performance");
    // Starts in the state opposite to the one expected: shown for arm64, hidden for x86_64. The
    // test passes just when the set-up changed the item.
    item->setHidden(std::string(architecture) != "arm64");
    ASSERT_TRUE(delegate->connectOutlet("performanceMenuItem", item));
    // The outlet for the tests item is left unconnected here, and the performance item must be
    // handled regardless.
    delegate->awakeFromNib();
    platform::concurrency::MainLoop::main().runUntilIdle();
    EXPECT_EQ(item->isHidden(), std::string(architecture) == "arm64");
  }
  setArchitectureForTesting("");
}

TEST_F(AppDelegateTest, TheAboutPanelsControllerIsMadeOnFirstUse) {
  auto delegate = makeDelegate();
  const auto first = delegate->aboutPanelController();
  ASSERT_TRUE(first);
  // The second call has to return the very object the first one made.
  EXPECT_EQ(delegate->aboutPanelController(), first);
}

// ---- Logged URLs ----

TEST(LogRedaction, SecretValuesOfTheQueryAndTheFragmentAreRedacted) {
  // The cases fix how a name is matched: whole ("codec" and "tokken" stay), without regard to case
  // ("Password", "CODE") and after percent-decoding ("to%6Ben" is "token"). A name without "=" has
  // no value to hide, while an empty value after "=" is still replaced. Text that is no URL is
  // treated too, as long as it has a query.
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"https://app.velto.app/talk", "https://app.velto.app/talk"},
      {"https://app.velto.app/talk?token=abc&room=7", "https://app.velto.app/talk?token=<redacted>&room=7"},
      {"https://h/p?authToken=1&Password=2&client_secret=3&code=4&codec=5",
       "https://h/p?authToken=<redacted>&Password=<redacted>&client_secret=<redacted>&code=<redacted>&codec=5"},
      {"https://h/p?to%6Ben=x&CODE=y&tokken=z", "https://h/p?to%6Ben=<redacted>&CODE=<redacted>&tokken=z"},
      {"https://h/p#access_token=x&state=s", "https://h/p#access_token=<redacted>&state=s"},
      {"https://h/p?token&x=1#section", "https://h/p?token&x=1#section"},
      {"https://h/p?token=&a=b=c", "https://h/p?token=<redacted>&a=b=c"},
      {"not a url?secret=s", "not a url?secret=<redacted>"},
      {"", ""},
  };
  // The input is added to the message, since a failure would otherwise not tell which case it was.
  for (const auto& c : cases) EXPECT_EQ(URLExtensions::redactedForLogging(c.in), c.out) << c.in;
}

TEST_F(AppDelegateTest, TheLaunchAndTheRoutingLogRedactedURLs) {
  UserDefaults::standard()->setString("URLOverride", "https://app.velto.app/talk?token=secret-value");
  auto delegate = launchedDelegate();
  delegate->launchWebApp();
  ASSERT_TRUE(pumpUntil([&] { return !bridge->createdWindows.empty(); }));
  // The window gets the address unchanged; just the log line is redacted.
  EXPECT_EQ(bridge->createdWindows[0].url, "https://app.velto.app/talk?token=secret-value");
  // A prompt window is not expected, so this one produces an error line that quotes its address, a
  // second way for a secret to reach the log.
  delegate->browserWasCreated(created(WebAppType::prompt, browserWindow(), "https://app.velto.app/x?code=1"));
  EXPECT_EQ(count("Launching web app: https://app.velto.app/talk?token=<redacted>"), 1u);
  EXPECT_EQ(count("Unexpected window creation for prompt web app at https://app.velto.app/x?code=<redacted>."), 1u);
  // Goes through the whole log rather than the two known lines, so a message from elsewhere that
  // quotes the value fails as well.
  for (const auto& m : messages()) EXPECT_EQ(m.find("secret-value"), std::string::npos) << m;
}

}  // namespace

// ---- Browser events and windows ----

namespace {

// Begins with a launch already behind it: the window handlers are registered, and the launch has
// failed for want of an address. Tests built on this start with one quit request counted and no
// main window.
class BrowserEventsTest : public AppDelegateTest {
 protected:
  void SetUp() override {
    AppDelegateTest::SetUp();
    delegate = launchedDelegate();
    delegate->applicationDidFinishLaunching(app);  // the window handlers
    // The launch itself fails without an address; its alert is not the subject here.
    alerts->expect("The service API origin is not set: VELTO_SERVICE_ORIGIN_PRODUCTION", "Quit");
    // Waiting for the quit puts the failed launch's lines in the log before a test takes its mark,
    // so they stay out of the comparisons.
    ASSERT_TRUE(pumpUntil([&] { return context->quitCalls == 1; }));
  }
  // The messages logged from `from` on, without their level and place.
  std::vector<std::string> linesSince(std::size_t from) {
    std::vector<std::string> out;
    const auto all = messages();
    for (std::size_t i = from; i < all.size(); ++i) {
      // Lines from other places are left out. The searched text has 16 characters, so "[INFO]
      // [AppDelegate] Text" becomes "[INFO] Text": the level up to its first bracket, a space, and
      // what follows the place.
      const auto place = all[i].find("] [AppDelegate] ");
      if (place != std::string::npos)
        out.push_back(all[i].substr(0, all[i].find(']') + 1) + " " + all[i].substr(place + 16));
    }
    return out;
  }
  std::shared_ptr<AppDelegate> delegate;
};

TEST_F(BrowserEventsTest, NewWindowsAreRoutedByTheirWebAppType) {
  struct Case {
    const char* name;
    WebAppType type;
    std::optional<std::string> url;
    std::optional<std::string> override;
    bool mainWindowExists;
    std::vector<std::string> lines;
    // Whether the window gets the main window's name and a loading view.
    bool becomesMain;
  };
  const std::string talk = "https://app.velto.app/talk";
  // A velto window becomes the main one even beside another. An external one does so just when the
  // override is a usable URL that matches it and no main window exists; the remaining cases each
  // break one of these conditions. An API tester window is neither set up nor reported as
  // unexpected.
  const std::vector<Case> cases = {
      {"velto without URL",
       WebAppType::velto,
       std::nullopt,
       std::nullopt,
       false,
       {"[INFO] Handling creation of window for velto web app at unavailable URL.",
        "[INFO] Configuring window as main app window."},
       true},
      {"velto beside a main window",
       WebAppType::velto,
       talk,
       std::nullopt,
       true,
       {"[INFO] Handling creation of window for velto web app at " + talk + ".",
        "[INFO] Configuring window as main app window."},
       true},
      {"external with the override",
       WebAppType::external,
       "https://example.com/",
       "https://example.com/",
       false,
       {"[INFO] Handling creation of window for external web app at https://example.com/.",
        "[INFO] Configuring window as main app window with override."},
       true},
      {"external with the override and a main window",
       WebAppType::external,
       "https://example.com/",
       "https://example.com/",
       true,
       {"[INFO] Handling creation of window for external web app at https://example.com/.",
        "[ERROR] Unexpected window creation for external web app at https://example.com/."},
       false},
      {"external with an override that is no URL",
       WebAppType::external,
       "https://example.com/",
       "not a url",
       false,
       {"[INFO] Handling creation of window for external web app at https://example.com/.",
        "[ERROR] Unexpected window creation for external web app at https://example.com/."},
       false},
      {"external without the override",
       WebAppType::external,
       "https://example.com/",
       std::nullopt,
       false,
       {"[INFO] Handling creation of window for external web app at https://example.com/.",
        "[ERROR] Unexpected window creation for external web app at https://example.com/."},
       false},
      {"prompt",
       WebAppType::prompt,
       talk,
       std::nullopt,
       false,
       {"[INFO] Handling creation of window for prompt web app at " + talk + ".",
        "[ERROR] Unexpected window creation for prompt web app at " + talk + "."},
       false},
      {"API tester",
       WebAppType::corvelAPITester,
       talk,
       std::nullopt,
       false,
       {"[INFO] Handling creation of window for corvelAPITester web app at " + talk + "."},
       false},
  };
  auto defaults = UserDefaults::standard();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A main window left from the case before would change the routing of the external ones.
    for (const auto& w : app.orderedWindows()) w->close();
    delegate->mainAppLoadingView.reset();
    if (c.override) {
      defaults->setString("URLOverride", *c.override);
    } else {
      defaults->removeObjectForKey("URLOverride");
    }
    std::shared_ptr<Window> existing;
    if (c.mainWindowExists) {
      existing = browserWindow();
      // Set up directly and not through the delegate, so the delegate logs nothing for it and
      // makes no loading view.
      WindowExtensions::setupAsMainAppWindow(*existing);
    }
    auto window = browserWindow();
    const auto from = mark();
    delegate->browserWasCreated(created(c.type, window, c.url));
    // The whole list is compared, so an extra line fails the case like a missing one.
    EXPECT_EQ(linesSince(from), c.lines);
    EXPECT_EQ(window->frameAutosaveName() == "MainWindow", c.becomesMain);
    EXPECT_EQ(static_cast<bool>(delegate->mainAppLoadingView), c.becomesMain);
  }
}

TEST_F(BrowserEventsTest, APresenterWindowExistsOnceAndTheNextOneAfterItClosed) {
  struct Case {
    WebAppType type;
    std::string configuring;
    // Set for the broadcast window alone: an open remote window is brought forward without a
    // message.
    std::optional<std::string> activating;
  };
  for (const auto& c : {Case{WebAppType::miniRemote, "Configuring window as remote control window.", std::nullopt},
                        Case{WebAppType::broadcast, "Configuring window as broadcast window.",
                             "Activating existing broadcast window."}}) {
    SCOPED_TRACE(CEFBrowser::caseName(c.type));
    auto first = browserWindow();
    auto from = mark();
    delegate->browserWasCreated(created(c.type, first));
    EXPECT_EQ(count(c.configuring, from), 1u);
    EXPECT_TRUE(first->isKeyWindow());

    auto second = browserWindow();
    // Takes the key state from the first window, so finding the first one key afterwards proves
    // that it was brought forward.
    second->makeKeyAndOrderFront();
    from = mark();
    delegate->browserWasCreated(created(c.type, second));
    EXPECT_EQ(count(c.configuring, from), 0u);
    EXPECT_EQ(count("Activating existing broadcast window.", from), c.activating ? 1u : 0u);
    EXPECT_TRUE(first->isKeyWindow());  // the open one comes forward
    // The surplus window is not set up: it has no autosave name.
    EXPECT_EQ(second->frameAutosaveName(), "");

    // Closing frees the place, and the third window is configured like the first.
    first->close();
    auto third = browserWindow();
    from = mark();
    delegate->browserWasCreated(created(c.type, third));
    EXPECT_EQ(count(c.configuring, from), 1u);
    EXPECT_TRUE(third->isKeyWindow());
  }
  // The speaker-notes window as its manager sets it up.
  auto remote = delegate->remoteControlWindowManager->window();
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->frameAutosaveName(), "WebRemoteWindow");
  EXPECT_EQ(remote->title(), "Speaker Notes");
  EXPECT_EQ(remote->level(), platform::appkit::floatingWindowLevel);
  // With an accessory of its own, made by the delegate's factory (800 points wide: shown).
  ASSERT_FALSE(accessories.empty());
  EXPECT_EQ(delegate->remoteControlWindowManager->titlebarAccessoryViewController(), accessories.back());
  EXPECT_EQ(accessories.back()->addedTo, (std::vector<Window*>{remote.get()}));
}

TEST_F(BrowserEventsTest, FinishedLoadsAreRoutedByTheirWebAppType) {
  auto defaults = UserDefaults::standard();
  auto main = mainWindow(*delegate);
  const std::string at = " web app at https://app.velto.app/talk.";
  struct Case {
    const char* name;
    WebAppType type;
    std::intptr_t status;
    std::optional<std::string> override;
    // Whether the main window is covered when the load ends. For an external app this decides,
    // together with the override, whether the load counts as the main app's.
    bool loadingView;
    bool finishes;
    std::optional<std::string> error;
  };
  // A velto load finishes the set-up with any of these statuses, covered or not. An external one
  // needs both the override and the loading view. For the other types the view must stay as it
  // was, and just the prompt is reported as an error.
  const std::vector<Case> cases = {
      {"velto 200", WebAppType::velto, 200, std::nullopt, true, true, std::nullopt},
      {"velto 404", WebAppType::velto, 404, std::nullopt, false, true, std::nullopt},
      {"velto 500", WebAppType::velto, 500, std::nullopt, true, true, std::nullopt},
      {"external with override and loading view", WebAppType::external, 200, "https://example.com/", true, true,
       std::nullopt},
      {"external with override, no loading view", WebAppType::external, 200, "https://example.com/", false, false,
       std::nullopt},
      {"external without override", WebAppType::external, 200, std::nullopt, true, false, std::nullopt},
      {"prompt", WebAppType::prompt, 200, std::nullopt, true, false,
       "[ERROR] Unexpected web app finished loading: prompt at https://app.velto.app/talk."},
      {"broadcast", WebAppType::broadcast, 200, std::nullopt, true, false, std::nullopt},
      {"API tester", WebAppType::corvelAPITester, 200, std::nullopt, true, false, std::nullopt},
      {"mini remote without manager", WebAppType::miniRemote, 200, std::nullopt, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.override) {
      defaults->setString("URLOverride", *c.override);
    } else {
      defaults->removeObjectForKey("URLOverride");
    }
    // Removed first and shown again where the case wants it, so each case starts from a known
    // state whatever the one before left.
    delegate->hideMainAppWindowLoadingView();
    if (c.loadingView) delegate->showMainAppWindowLoadingView();
    const auto from = mark();
    delegate->browserDidFinishLoading(loaded(c.type, c.status));
    // Built in the order in which the lines are logged: the handling, then a possible error, then
    // the end of the set-up.
    std::vector<std::string> expected{"[INFO] Handling finished loading of " +
                                      std::string(CEFBrowser::caseName(c.type)) + at};
    if (c.error) expected.push_back(*c.error);
    if (c.finishes) expected.push_back("[INFO] Finished main app setup.");
    EXPECT_EQ(linesSince(from), expected);
    if (c.finishes) {
      EXPECT_FALSE(delegate->mainAppLoadingView);
    } else {
      // A load that does not finish the set-up neither removes the view nor adds one.
      EXPECT_EQ(static_cast<bool>(delegate->mainAppLoadingView), c.loadingView);
    }
  }

  // A mini remote's load takes its manager's loading view away; the manager keeps it.
  delegate->browserWasCreated(created(WebAppType::miniRemote, browserWindow()));
  auto remote = delegate->remoteControlWindowManager->window();
  // Kept in a variable of its own, so it can be examined after it has left the window.
  const auto cover = delegate->remoteControlWindowManager->loadingView();
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->superview(), remote->contentView());
  delegate->browserDidFinishLoading(loaded(WebAppType::miniRemote));
  EXPECT_FALSE(cover->superview());
  EXPECT_EQ(delegate->remoteControlWindowManager->loadingView(), cover);

  // A failed load of the main web app goes to the browser and changes no window.
  delegate->showMainAppWindowLoadingView();
  // Compared by identity below: the same view has to stay, not be replaced by a new one.
  const auto view = delegate->mainAppLoadingView;
  const auto from = mark();
  delegate->browserDidFinishLoading(Common::Result<CEFBrowser::LoadInfo>::failure(
      CEFBrowser::Error(CEFBrowser::Error::failedLoading{"https://app.velto.app/talk?token=t", WebAppType::velto,
                                                         std::make_exception_ptr(std::runtime_error("refused"))})));
  // The line is awaited rather than expected at once. It shows the token redacted, although the
  // error holds the full address.
  ASSERT_TRUE(pumpUntil([&] {
    return count("Browser failed loading velto at https://app.velto.app/talk?token=<redacted>: refused", from) == 1;
  }));
  EXPECT_EQ(delegate->mainAppLoadingView, view);
  EXPECT_EQ(view->superview(), main->contentView());
}

TEST_F(BrowserEventsTest, CreationAndNavigationFailuresAreLoggedAtFaultLevel) {
  const auto from = mark();
  delegate->browserWasCreated(Common::Result<CEFBrowser::CreationInfo>::failure(
      CEFBrowser::Error(CEFBrowser::Error::failedRetrievingWindow{})));
  delegate->browserDidStartBrowsing(Common::Result<CEFBrowser::WebAppType>::failure(
      CEFBrowser::Error(CEFBrowser::Error::failedIdentifyingWebAppType{"velto-x:y"})));
  // Taken once, so both searches below run over the same list.
  const auto lines = linesSince(from);
  const std::vector<std::string> expected{
      "[FAULT] Failed to create browser: Failed to retrieve window.",
      "[FAULT] Browser failed starting browsing: Failed to identify web app type for velto-x:y.",
  };
  // In this order, whatever else the run logged meanwhile.
  auto first = std::find(lines.begin(), lines.end(), expected[0]);
  // Must hold before going on, since the second search starts at the line found here.
  ASSERT_NE(first, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(first, lines.end(), expected[1]), lines.end()) << ::testing::PrintToString(lines);
}

TEST_F(BrowserEventsTest, TheMainWindowResizesFromItsBottomLeftCornerAndReportsItsLevel) {
  const auto from = mark();
  // No main window exists yet: the request is logged and dropped, and the level query answers
  // false.
  delegate->resizeMainAppWindow({800, 600});
  EXPECT_EQ(count("Failed to get main app window.", from), 1u);
  EXPECT_FALSE(delegate->mainAppWindowIsFloating());

  auto main = mainWindow(*delegate);
  // An origin other than zero, so a resize that moved the window would show.
  main->setFrame(makeRect(120, 90, 1036, 680));
  delegate->resizeMainAppWindow({900, 600});
  // The lower left corner stays at (120, 90) while width and height change.
  EXPECT_EQ(main->frame(), makeRect(120, 90, 900, 600));

  delegate->updateCorvelWithAppWindows();
  main->setLevel(platform::appkit::floatingWindowLevel);
  EXPECT_TRUE(delegate->mainAppWindowIsFloating());
  delegate->updateCorvelWithAppWindows();
  // One entry for each update: before the level was raised and after.
  EXPECT_EQ(bridge->appWindows, (std::vector<bool>{false, true}));
  EXPECT_EQ(count("Updating web app with app windows.", from), 2u);
}

TEST_F(BrowserEventsTest, TheBroadcastWindowTakesItsDefaultFrameOnceAndHidesTheMainWindowWhenAsked) {
  // Without a main window: origin (100, 100) and the default minimum size, in which the
  // manager centres its 16:9 frame.
  auto first = browserWindow(makeRect(5, 5, 300, 200));
  auto from = mark();
  delegate->browserWasCreated(created(WebAppType::broadcast, first));
  const auto min = WindowExtensions::defaultWindowMinSize();
  // The full width is kept and the height follows from 16:9, with half of what is left below it. A
  // minimum of 800 by 600, for example, would give a height of 450 and a y of 100 + 75 = 175.
  const double fittedHeight = min.width * 9 / 16;
  const platform::appkit::Rect fitted{{100, 100 + (min.height - fittedHeight) / 2}, {min.width, fittedHeight}};
  // The calculation above holds just when the width is the limiting side; otherwise the manager's
  // frame would have to be fitted by height.
  ASSERT_LT(fittedHeight, min.height);
  EXPECT_EQ(first->frame(), fitted);
  EXPECT_TRUE(isBroadcastWindow(*first));
  // The log gives the frame handed to the manager, with the full minimum height, and not the 16:9
  // frame fitted into it.
  EXPECT_EQ(count("Creating broadcast window with frame (100.0, 100.0, " + std::to_string(static_cast<int>(min.width)) +
                      ".0, " + std::to_string(static_cast<int>(min.height)) + ".0).",
                  from),
            1u);
  first->close();
  ASSERT_TRUE(pumpUntil([&] { return count("Closing broadcast window.", from) == 1; }));

  // The next one reuses the manager (and the saved frame), logging no new frame; with the
  // setting the main window goes and gets the full-screen-none behaviour until it closes.
  UserDefaults::standard()->setBool("HideMainWindowInBroadcastMode", true);
  auto main = mainWindow(*delegate);
  main->makeKeyAndOrderFront();
  // A known value other than the one set during the broadcast, so that both the change and the
  // return to it can be seen.
  main->setCollectionBehavior(platform::appkit::windowCollectionBehaviorFullScreenPrimary);
  auto second = browserWindow();
  from = mark();
  delegate->browserWasCreated(created(WebAppType::broadcast, second));
  EXPECT_EQ(count("Creating broadcast window with frame ", from), 0u);
  // The new window was made at 800 by 600 from the origin and still ends up with the frame of the
  // first.
  EXPECT_EQ(second->frame(), fitted);
  EXPECT_FALSE(main->isVisible());
  EXPECT_EQ(main->collectionBehavior(), 512u);
  EXPECT_TRUE(second->isKeyWindow());
  second->close();
  // The close is handled on the main loop, so the restored main window is checked after its
  // message has come.
  ASSERT_TRUE(pumpUntil([&] { return count("Closing broadcast window.", from) == 1; }));
  EXPECT_EQ(main->collectionBehavior(), platform::appkit::windowCollectionBehaviorFullScreenPrimary);
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(main->isKeyWindow());

  // Closing the main window closes the broadcast window and logs nothing of its own.
  auto third = browserWindow();
  // Still opened with the hiding on, so the main window is closed while a broadcast is running.
  delegate->browserWasCreated(created(WebAppType::broadcast, third));
  from = mark();
  main->close();
  ASSERT_TRUE(pumpUntil([&] { return count("Closing broadcast window.", from) == 1; }));
  EXPECT_TRUE(third->isClosed());
  // "Closing broadcast window." does not end with this text, so the count would rise just for a
  // message about the main window itself.
  EXPECT_EQ(count("Closing window.", from), 0u);
}

}  // namespace

namespace {

TEST_F(AppDelegateTest, AMainBrowserViewIsAViewOfAMainWindowOfTheNamedClass) {
  // Made without a class name, so a view inside it does not count although the window is on
  // screen.
  auto plain = Window::create(makeRect(0, 0, 100, 100));
  plain->orderFront();
  auto inPlain = std::make_shared<platform::appkit::View>();
  plain->contentView()->addSubview(inPlain);
  EXPECT_FALSE(isMainBrowserView(inPlain.get()));
  // The class name is written out here, which ties the check to this exact text rather than to the
  // constant.
  auto cef = Window::create(makeRect(0, 0, 100, 100), "CefNSWindow");
  cef->orderFront();
  auto inCef = std::make_shared<platform::appkit::View>();
  cef->contentView()->addSubview(inCef);
  EXPECT_TRUE(isMainBrowserView(inCef.get()));
  // Asked again with a matching window open: what counts is the window the view belongs to, not
  // that such a window exists.
  EXPECT_FALSE(isMainBrowserView(inPlain.get()));
  EXPECT_FALSE(isMainBrowserView(nullptr));
  // A view that is in no window at all. The temporary lives until the end of the statement, so the
  // pointer stays valid during the call.
  EXPECT_FALSE(isMainBrowserView(std::make_shared<platform::appkit::View>().get()));
}

}  // namespace
