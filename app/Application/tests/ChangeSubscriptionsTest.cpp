/*
 * Checks what the change subscriptions do when the page's theme, the system's interface style or
 * the bridge's state changes. A test subscribes with a host and a web app, or lets the delegate do
 * so as it finishes launching, then changes a value and looks at the application's appearance or
 * at the set-up that follows. Appearance changes are visible at once, while the set-up after a
 * bridge initialisation waits for a later turn of the main loop. The subscriptions work only as
 * long as the returned list is kept.
 */
#include "app/Application/ChangeSubscriptions.h"

#include "app/Application/MainMenuCommands.h"
#include "app/Application/tests/ShellFixture.h"
#include "app/Browser/Browser.h"
#include "app/Browser/WebApp.h"
#include "app/InterprocessMessage/InterprocessMessage.h"
#include "platform/foundation/UserDefaults.h"

#include <chrono>
#include <thread>

namespace {

// Counts the set-ups asked for. It has no browser or device manager to offer, so the web app
// reaches the subscriptions through their own argument.
class SetupHost : public MainMenuHost {
 public:
  std::shared_ptr<Browser> browser() const override { return nullptr; }
  std::shared_ptr<DeviceManager> deviceManager() const override { return nullptr; }
  void checkForUpdates() override {}
  void setupWithCorvelBridgeInitialized() override { ++setups; }
  int setups = 0;
};

class ChangeSubscriptionsTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    browser = Browser::make();
  }
  // The subscriptions go first, so that none of them can react while the rest is taken down. The
  // appearance belongs to the application, and clearing it lets the next test start from "none".
  void TearDown() override {
    subscriptions.clear();
    app.setAppearance(nullptr);
    ShellFixture::TearDown();
  }

  std::string appearance() const {
    const auto current = app.appearance();
    return current ? std::string(current->name()) : "none";
  }

  // No value removes the key altogether, which counts as light just as the value "Light" does.
  static void setSystemStyle(std::optional<std::string> style) {
    auto defaults = platform::foundation::UserDefaults::standard();
    if (style) {
      defaults->setString("AppleInterfaceStyle", *style);
    } else {
      defaults->removeObjectForKey("AppleInterfaceStyle");
    }
  }

  std::shared_ptr<SetupHost> host = std::make_shared<SetupHost>();
  std::shared_ptr<Browser> browser;
  std::vector<platform::observe::Subscription> subscriptions;
};

TEST_F(ChangeSubscriptionsTest, TheAppearanceFollowsThePagesThemeAndTheSystemSetting) {
  setSystemStyle("Dark");
  auto web = browser->mainWebApp();
  // The system is already dark at this point, and the first step below changes nothing yet expects
  // a dark appearance, so subscribing has to apply the current state straight away.
  subscriptions = ChangeSubscriptions::subscribeToChangeEvents(host, web);
  struct Step {
    std::string what;
    std::function<void()> change;
    std::string appearance;
  };
  // The steps build on each other. A light or dark page theme wins over the system: with the page
  // dark, removing the system style leaves the appearance dark. Only when the page goes back to
  // the system theme does the missing style count, and the appearance turns light.
  const std::vector<Step> steps = {
      {"the system theme at first, the system dark", [] {}, "NSAppearanceNameDarkAqua"},
      {"the system turns light", [] { setSystemStyle(std::nullopt); }, "NSAppearanceNameAqua"},
      {"the system turns dark", [] { setSystemStyle("Dark"); }, "NSAppearanceNameDarkAqua"},
      {"the page turns light", [web] { web->theme = Browser::Theme::light; }, "NSAppearanceNameAqua"},
      {"the system turns dark again", [] { setSystemStyle("Dark"); }, "NSAppearanceNameAqua"},
      {"the system turns light", [] { setSystemStyle("Light"); }, "NSAppearanceNameAqua"},
      {"the page turns dark", [web] { web->theme = Browser::Theme::dark; }, "NSAppearanceNameDarkAqua"},
      {"the system follows", [] { setSystemStyle(std::nullopt); }, "NSAppearanceNameDarkAqua"},
      {"the page follows the system", [web] { web->theme = Browser::Theme::system; }, "NSAppearanceNameAqua"},
      {"the host is gone",
       [this] {
         // This drops the test's pointer to the host, which the subscriptions do not keep alive.
         // The next system change then clears the appearance instead of choosing one.
         host.reset();
         setSystemStyle("Dark");
       },
       "none"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(appearance(), step.appearance);
  }
}

TEST_F(ChangeSubscriptionsTest, EachBridgeInitialisationFinishesTheSetUpOnALaterTurn) {
  auto web = browser->mainWebApp();
  subscriptions = ChangeSubscriptions::subscribeToChangeEvents(host, web);
  // Draining the loop here shows that subscribing alone, with the bridge not yet initialised, asks
  // for no set-up.
  platform::concurrency::MainLoop::main().runUntilIdle();
  EXPECT_EQ(host->setups, 0);
  web->corvelBridgeIsInitialized = true;
  EXPECT_EQ(host->setups, 0);
  platform::concurrency::MainLoop::main().runUntilIdle();
  EXPECT_EQ(host->setups, 1);
  // Only a change from false to true counts. Repeating true adds nothing, false adds nothing, and
  // the second true adds one, which makes two in all.
  web->corvelBridgeIsInitialized = true;  // a repeated value
  web->corvelBridgeIsInitialized = false;
  web->corvelBridgeIsInitialized = true;
  platform::concurrency::MainLoop::main().runUntilIdle();
  EXPECT_EQ(host->setups, 2);
}

TEST_F(ChangeSubscriptionsTest, TheDelegateSubscribesWhenTheApplicationWillFinishLaunching) {
  auto delegate = makeDelegate();
  auto web = delegate->browser()->mainWebApp();
  // The theme is set before the launch, when nobody is subscribed yet, so the appearance stays
  // unset until the delegate subscribes and picks it up.
  web->theme = Browser::Theme::dark;
  EXPECT_EQ(appearance(), "none");
  delegate->applicationWillFinishLaunching(app);
  EXPECT_EQ(appearance(), "NSAppearanceNameDarkAqua");
  web->theme = Browser::Theme::light;
  EXPECT_EQ(appearance(), "NSAppearanceNameAqua");
  // Clearing the list ends the subscriptions, so the dark theme set next leaves the appearance
  // light.
  delegate->subscriptions.clear();
  web->theme = Browser::Theme::dark;
  EXPECT_EQ(appearance(), "NSAppearanceNameAqua");
}

TEST_F(ChangeSubscriptionsTest, ABridgeInitialisationInstallsTheAccessoryThenReportsNoCameraThenAsksForPermissions) {
  // The messenger is shared by the whole process. It is reset here and again at the end, so that
  // the readiness set below does not reach other tests.
  InterprocessMessenger::resetForTesting();
  bridge->page = HostBridge::PageAvailability::available;
  InterprocessMessenger::sharedMessenger()->setReceiverProcessIsReady(true);
  auto delegate = makeDelegate();
  auto web = delegate->browser()->mainWebApp();
  delegate->applicationWillFinishLaunching(app);
  platform::concurrency::MainLoop::main().runUntilIdle();
  EXPECT_TRUE(accessories.empty());
  EXPECT_EQ(devices->microphone()->requests(), 0);

  web->corvelBridgeIsInitialized = true;
  EXPECT_TRUE(accessories.empty());  // on a later turn
  // The microphone request is the last step waited for, and a single drain of the loop may come
  // too early for it. The deadline ends the wait if the request never comes, and the checks below
  // then fail.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (devices->microphone()->requests() == 0 && std::chrono::steady_clock::now() < deadline) {
    // A result of zero means that the main loop had nothing to run, so the thread gives way to
    // others that may still post work.
    if (platform::concurrency::MainLoop::main().runUntilIdle() == 0) std::this_thread::yield();
  }
  EXPECT_EQ(accessories.size(), 1u);
  EXPECT_EQ(devices->camera()->requests(), 1);
  EXPECT_EQ(devices->microphone()->requests(), 1);
  std::vector<std::string> steps;
  for (const auto& line : fileMessages()) {
    // Keeps the two lines whose order matters and cuts each after its last "] ", so that the level
    // and category in front do not enter the comparison.
    if (line.ends_with("Sending virtual camera disconnect event to web app.") ||
        line.ends_with("Requesting capture device permissions."))
      steps.push_back(line.substr(line.rfind("] ") + 2));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"Sending virtual camera disconnect event to web app.",
                                             "Requesting capture device permissions."}));
  // The size is asserted, not just expected, because the first element is read next.
  ASSERT_EQ(bridge->processMessageTexts.size(), 1u);
  EXPECT_TRUE(bridge->processMessageTexts[0].starts_with("camera_app_disconnected {"))
      << bridge->processMessageTexts[0];
  InterprocessMessenger::resetForTesting();
}

}  // namespace
