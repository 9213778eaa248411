#pragma once

#include "app/Analytics/Analytics.h"
#include "app/Application/AppDelegate.h"
#include "app/Application/Application.h"
#include "app/Application/VeltoApp.h"
#include "app/Application/tests/FakeLifetimeContext.h"
#include "app/Application/tests/RecordingHostBridge.h"
#include "app/DeviceManager/RecordingDeviceManager.h"
#include "app/Logger/FatalError.h"
#include "app/Logger/tests/LoggerFixture.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Window.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"
#include "platform/foundation/Bundle.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

// A fatal error in a test: thrown instead of stopping the process.
struct FatalStop : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A title-bar accessory that records where it was added and whether it was taken off.
class RecordingAccessory : public CameraExtensionTitleBarAccessory {
 public:
  void addToTitleBar(platform::appkit::Window& window) override { addedTo.push_back(&window); }
  void removeFromTitleBar() override { ++removals; }
  std::vector<platform::appkit::Window*> addedTo;
  int removals = 0;
};

// The shared application object, a test logger, a recording bridge in place of the browser
// host's, a fake lifetime context, an exit handler that records, fatal errors as exceptions and
// alerts that must be scripted.
class ShellFixture : public LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    // Analytics tasks the shell starts must not outlive the test and log into a logger made at exit.
    Analytics::setShared(analytics);
    HostBridgeInterface::setCurrent(bridge);
    VeltoApp::cefContext = context;
    platform::appkit::Application::setExitHandler([this](int status) { exits.push_back(status); });
    previousFatal = setFatalErrorHandlerForTesting([](const std::string& message) { throw FatalStop(message); });
  }

  void TearDown() override {
    // Let the device manager's work the test started (the reports to the page after each
    // handshake hop between the main loop, its executor and its permission helpers') end while the
    // test's logger and home exist: a few rounds of passing through each of them in turn.
    for (int round = 0; round < 8; ++round) {
      passThrough(devices->executor());
      passThrough(devices->camera()->executor());
      passThrough(devices->microphone()->executor());
    }
    // Let the analytics tasks the test started end while the test's logger and defaults exist.
    std::atomic<bool> analyticsIdle{false};
    platform::concurrency::spawn(
        analytics->executor(),
        [](std::shared_ptr<RecordingAnalytics> a, std::atomic<bool>* idle) -> platform::concurrency::Task<void> {
          co_await a->prepareForShutdown();
          idle->store(true);
        },
        analytics, &analyticsIdle);
    for (int i = 0; i < 1'000'000 && !analyticsIdle.load(); ++i) {
      platform::concurrency::MainLoop::main().runUntilIdle();
      std::this_thread::yield();
    }
    EXPECT_TRUE(analyticsIdle.load()) << "analytics tasks still running at the end of the test";
    platform::concurrency::MainLoop::main().runUntilIdle();
    for (const auto& w : app.orderedWindows()) w->close();
    app.setDelegate({});
    app.setMainMenu(nullptr);
    VeltoApp::resetForTesting();
    setFatalErrorHandlerForTesting(previousFatal);
    platform::appkit::Application::setExitHandler(nullptr);
    HostBridgeInterface::setCurrent(nullptr);
    platform::foundation::Bundle::setMain(nullptr);
    settle();
    setLoggerForTesting(nullptr);
    EXPECT_TRUE(alertFailures.empty());
  }

  // Waits, pumping the main loop, until what was queued on the executor before has run.
  template <class Executor>
  void passThrough(const Executor& executor) {
    std::atomic<bool> reached{false};
    platform::concurrency::spawn(
        executor,
        [](std::atomic<bool>* flag) -> platform::concurrency::Task<void> {
          flag->store(true);
          co_return;
        },
        &reached);
    for (int i = 0; i < 1'000'000 && !reached.load(); ++i) {
      platform::concurrency::MainLoop::main().runUntilIdle();
      std::this_thread::yield();
    }
    EXPECT_TRUE(reached.load()) << "an executor of the device manager did not run";
    platform::concurrency::MainLoop::main().runUntilIdle();
  }

  // A delegate whose device manager records (no Stream Deck bridge), with no bundle mover.
  std::shared_ptr<AppDelegate> makeDelegate() {
    AppDelegate::Services services;
    services.makeDeviceManager = [this](std::shared_ptr<WebApp::Main>) -> std::shared_ptr<DeviceManager> {
      return devices;
    };
    services.moveToApplicationsFolder = [this](std::weak_ptr<AppBundleMoverDelegate> delegate) {
      if (auto d = delegate.lock(); d && moverChoice) d->userSelected(*moverChoice);
      if (moverError) std::rethrow_exception(moverError);
    };
    services.makeCameraExtensionTitleBarAccessory = [this]() -> std::shared_ptr<CameraExtensionTitleBarAccessory> {
      if (!makesAccessories) return nullptr;
      accessories.push_back(std::make_shared<RecordingAccessory>());
      return accessories.back();
    };
    services.isBenignAppBundleMoverError = [this](const std::exception_ptr&) { return moverErrorIsBenign; };
    services.onboardingWindow = [this] { return onboardingWindow; };
    services.clock = &shutdownClock;
    return std::make_shared<AppDelegate>(std::move(services));
  }

  // The clock of the termination clean-up's sleep (and of the entry point's wait for it).
  platform::concurrency::ManualClock shutdownClock;
  std::shared_ptr<RecordingDeviceManager> devices = std::make_shared<RecordingDeviceManager>();
  // What the scripted bundle mover tells its delegate, then throws.
  std::optional<AppBundleMover::Action> moverChoice;
  std::exception_ptr moverError;
  bool moverErrorIsBenign = false;
  // The window the delegate orders out when onboarding has finished.
  std::shared_ptr<platform::appkit::Window> onboardingWindow;
  // The accessories the delegate made, in order; none are made while this is false.
  bool makesAccessories = true;
  std::vector<std::shared_ptr<RecordingAccessory>> accessories;
  Application& app = Application::shared();
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  std::shared_ptr<RecordingHostBridge> bridge = std::make_shared<RecordingHostBridge>();
  std::shared_ptr<FakeLifetimeContext> context = std::make_shared<FakeLifetimeContext>();
  std::vector<int> exits;
  FatalErrorHandler previousFatal;
  std::vector<std::string> alertFailures;
  std::shared_ptr<platform::appkit::ScriptedAlertResponder> alerts =
      std::make_shared<platform::appkit::ScriptedAlertResponder>(
          [this](const std::string& failure) { alertFailures.push_back(failure); });
  platform::appkit::ScopedAlertResponder alertScope{alerts};
};
