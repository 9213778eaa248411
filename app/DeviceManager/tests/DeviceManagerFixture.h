/*
 * Builds a device manager on fakes and lets a test drive it from one thread. A test queues copies
 * of the extension and calls readState(); property requests take their answer from that queue,
 * while other requests go to the test's answer_ function or stay unanswered. What the manager then
 * does is recorded in the services, the delegate and the log file, where the test reads it back,
 * mostly as strings. The fakes can be called from the manager's executor as well as the test
 * thread, so their lists are guarded by mutexes. Derived fixtures must prepare their camera
 * objects before calling SetUp here.
 */
#pragma once

// The device manager over the in-process fake system, recording permission helpers, a scripted
// camera (device lookup and camera helpers) and recording services; the logger writes to a file
// of the test's. The test thread pumps the main loop; settle() runs everything started so far.

#include "app/DeviceManager/DeviceManager.h"
#include "app/DeviceManager/RecordingDeviceManager.h"
#include "app/Logger/tests/LoggerFixture.h"
#include "packages/CameraExtension/CameraExtensionHost/tests/HostTestSupport.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Promise.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

namespace devicemanager::testing {

namespace se = platform::systemextensions;
using CameraExtensionHost::testing::copy;
using platform::concurrency::Task;
using State = DeviceManager::ExtensionState;
using UIState = DeviceManager::CameraExtensionStateProvider::State;

// Everything the manager told the rest of the application, in order.
class RecordingServices final : public DeviceManagerServices {
 public:
  struct Message {
    std::string type;
    std::string value;
    bool flagged;
  };

  void logEvent(std::string name) override { add(events_, std::move(name)); }
  // Name and error text become one string, such as "virtual_camera_installation_failed error:
  // ...", so that tests can compare both at once.
  void logErrorEvent(std::string name, std::exception_ptr error) override {
    add(events_, name + " error: " + Common::localizedDescription(error));
  }
  // The new state comes first in the parameters but last in the recorded text: "Unknown ->
  // Installed".
  void logExtensionStateChange(const ExtensionState& newState, const ExtensionState& oldState) override {
    add(stateChanges_, oldState.description() + " -> " + newState.description());
  }
  // The session's Uuid is left out of the record, because client() makes it at random and a test
  // could not predict it.
  void logCameraConnected(std::string clientBundleID, platform::foundation::Uuid) override {
    add(events_, "connected " + clientBundleID);
  }
  void logCameraDisconnected(std::string clientBundleID, platform::foundation::Uuid, double duration) override {
    // Event and duration are added under one lock, so the two lists stay in step; add() would lock
    // for each of them separately.
    std::lock_guard lock(mutex_);
    events_.push_back("disconnected " + clientBundleID);
    durations_.push_back(duration);
  }
  void updateVirtualCamera(velto::VirtualCamera camera) override { add(cameras_, std::move(camera)); }
  void updateAppCapabilities(velto::AppCapabilities capabilities) override {
    add(capabilities_, std::move(capabilities));
  }
  void sendStringMessage(std::string type, std::string value, bool isFlagged) override {
    add(messages_, Message{std::move(type), std::move(value), isFlagged});
  }
  void showErrorAlert(std::exception_ptr error) override { add(alerts_, Common::localizedDescription(error)); }
  void openURL(const std::string& url) override { add(opened_, url); }
  // The explicit std::string is needed: add() deduces T from the list and from the value, and a
  // bare literal would make the two disagree.
  void startStreamDeck(std::shared_ptr<WebApp::Main>) override { add(streamDeck_, std::string("start")); }
  void stopStreamDeck() override { add(streamDeck_, std::string("stop")); }
  CameraClient ownClient() override {
    CameraClient own;
    own.bundleIdentifier = "app.velto.corvel";
    own.pid = 77;
    own.details = {"app.velto.corvel", "Velto"};
    return own;
  }
  velto::HardwareInfo hardwareInfo() override {
    velto::HardwareInfo info;
    info.cpuArch = "x86_64";
    info.os = "mac";
    return info;
  }
  // Has three outcomes for the tests: inside, outside, or an exception. The exception wins over
  // inApplications_.
  bool locatedInApplicationsFolder() override {
    std::lock_guard lock(mutex_);
    if (locationError_) throw std::runtime_error("no applications folder");
    return inApplications_;
  }

  // Because fails defaults to false, a call with one argument also ends an earlier failure.
  void setInApplications(bool inside, bool fails = false) {
    std::lock_guard lock(mutex_);
    inApplications_ = inside;
    locationError_ = fails;
  }

  std::vector<std::string> events() const { return get(events_); }
  std::vector<std::string> stateChanges() const { return get(stateChanges_); }
  std::vector<double> durations() const { return get(durations_); }
  std::vector<velto::VirtualCamera> cameras() const { return get(cameras_); }
  std::vector<velto::AppCapabilities> capabilities() const { return get(capabilities_); }
  std::vector<Message> messages() const { return get(messages_); }
  std::vector<std::string> alerts() const { return get(alerts_); }
  std::vector<std::string> opened() const { return get(opened_); }
  std::vector<std::string> streamDeck() const { return get(streamDeck_); }
  // Leaves the Stream Deck calls and the location setting as they are; the lists of reports start
  // again from empty.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    stateChanges_.clear();
    durations_.clear();
    cameras_.clear();
    capabilities_.clear();
    messages_.clear();
    alerts_.clear();
    opened_.clear();
  }

 private:
  template <class T>
  void add(std::vector<T>& list, T value) {
    std::lock_guard lock(mutex_);
    list.push_back(std::move(value));
  }
  // The copy is made while the lock is still held, so a caller can go through it while the manager
  // goes on adding.
  template <class T>
  std::vector<T> get(const std::vector<T>& list) const {
    std::lock_guard lock(mutex_);
    return list;
  }

  mutable std::mutex mutex_;
  bool inApplications_ = true;
  bool locationError_ = false;
  std::vector<std::string> events_, stateChanges_, alerts_, opened_, streamDeck_;
  std::vector<double> durations_;
  std::vector<velto::VirtualCamera> cameras_;
  std::vector<velto::AppCapabilities> capabilities_;
  std::vector<Message> messages_;
};

// A client of an application (none: without a running-application object).
inline CameraClient client(std::int32_t pid, std::string appID, std::string appName,
                           std::optional<std::string> bundleIdentifier = std::nullopt) {
  // An explicit bundleIdentifier wins; without one, a non-empty appID is used, and an empty appID
  // gives none. So client(11, "", "zoom.us") has no bundle identifier and an empty appID in its
  // details.
  CameraClient c;
  c.pid = pid;
  c.sessionID = platform::foundation::Uuid::random();
  c.bundleIdentifier = bundleIdentifier ? bundleIdentifier : (appID.empty() ? std::nullopt : std::optional(appID));
  // Copies the name here because the next line moves it away; for the same reason the bundle
  // identifier is taken from appID above that line.
  c.localizedName = appName;
  c.details = {std::move(appID), std::move(appName)};
  return c;
}

// A camera helper that lists the clients the test gives: at start each is reported connected,
// at stop each disconnected, as the real helper does.
class ScriptedCameraHelper final : public CameraClientWatcher {
 public:
  explicit ScriptedCameraHelper(std::vector<CameraClient> clients) : clients_(std::move(clients)) {}

  void start(std::weak_ptr<CameraClientsDelegate> delegate) override {
    delegate_ = delegate;
    auto d = delegate.lock();
    // Works on a copy taken under the lock. The mutex is not recursive, so calling the delegate
    // with it held would deadlock as soon as the delegate asked for streamingClients().
    const auto list = streamingClients();
    for (const auto& c : list) d->streamingClientConnected(*this, c, true);
  }
  platform::concurrency::Task<void> stop() override {
    auto d = delegate_.lock();
    const auto list = streamingClients();
    {
      // The list is emptied before the disconnects are reported, so a delegate that asks for the
      // clients during a report already sees none.
      std::lock_guard lock(mutex_);
      clients_.clear();
    }
    // If the delegate is gone, the clients are still removed, just without reports. A second stop
    // finds an empty list and reports nothing.
    if (d)
      for (const auto& c : list) d->streamingClientDisconnected(*this, c, true);
    delegate_.reset();
    co_return;
  }
  std::vector<CameraClient> streamingClients() const override {
    std::lock_guard lock(mutex_);
    return clients_;
  }
  // Changes the list without telling the delegate; a test that wants a report calls the manager
  // itself.
  void setClients(std::vector<CameraClient> clients) {
    std::lock_guard lock(mutex_);
    clients_ = std::move(clients);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CameraClient> clients_;
  std::weak_ptr<CameraClientsDelegate> delegate_;
};

// The camera device and its helpers as the test scripts them.
class ScriptedCamera final : public CameraClientWatcherFactory, public CameraDevices {
 public:
  std::shared_ptr<CameraClientWatcher> makeCameraHelper(std::uint32_t deviceID) override {
    std::lock_guard lock(mutex_);
    made_.push_back(deviceID);
    // The text of this exception is what the tests expect in the manager's error state, "Error: no
    // source stream".
    if (failHelpers_) throw std::runtime_error("no source stream");
    // The helper gets the clients as they are now. A later setClients() on the camera affects the
    // helpers made after it, not this one.
    auto helper = std::make_shared<ScriptedCameraHelper>(clients_);
    // Keeps the helper alive after the manager lets go of it, so that tests can count the helpers
    // and change their lists.
    helpers_.push_back(helper);
    return helper;
  }
  std::string applicationTitle(const std::string& name) const override { return name == "zoom.us" ? "Zoom" : name; }
  // The set merges equal names and sorts them: two clients called zoom.us give one entry. The
  // names go in unmapped; applicationTitle() is not applied here.
  std::set<std::string> applicationTitles(const std::vector<CameraClient>& clients) const override {
    std::set<std::string> names;
    for (const auto& c : clients) names.insert(c.localizedName.value_or(c.details.appName));
    return names;
  }

  std::optional<std::uint32_t> deviceID(const platform::foundation::Uuid& uuid) override {
    std::lock_guard lock(mutex_);
    // The lookup is for one fixed device, so another identifier fails the test even though the
    // scripted answer is the same.
    EXPECT_EQ(uuid.string(), "54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD");
    ++lookups_;
    return present_ ? std::optional<std::uint32_t>(42) : std::nullopt;
  }
  Task<std::optional<std::uint32_t>> retrieveDeviceID(platform::foundation::Uuid uuid, std::int64_t attempts,
                                                      platform::concurrency::Duration interval) override {
    {
      std::lock_guard lock(mutex_);
      // Records the search as text, for example "<uuid> 60x1000ms" for 60 attempts one second
      // apart. The fake answers at once and does not wait the interval.
      searches_.push_back(uuid.string() + " " + std::to_string(attempts) + "x" +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(interval).count()) +
                          "ms");
      // A device found by the search stays present, so later direct lookups find it too until
      // setPresent(false).
      if (appearsWhenSearched_) present_ = true;
    }
    if (searchFails_) throw std::runtime_error("search failed");
    co_return appearsWhenSearched_ ? std::optional<std::uint32_t>(42) : std::nullopt;
  }

  void setPresent(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
  }
  // Sets both results together. A failure outranks appears, since the exception is thrown before
  // the result is chosen.
  void setSearch(bool appears, bool fails = false) {
    std::lock_guard lock(mutex_);
    appearsWhenSearched_ = appears;
    searchFails_ = fails;
  }
  void setClients(std::vector<CameraClient> clients) {
    std::lock_guard lock(mutex_);
    clients_ = std::move(clients);
  }
  void setFailHelpers(bool fail) {
    std::lock_guard lock(mutex_);
    failHelpers_ = fail;
  }
  std::vector<std::string> searches() const {
    std::lock_guard lock(mutex_);
    return searches_;
  }
  std::vector<std::shared_ptr<ScriptedCameraHelper>> helpers() const {
    std::lock_guard lock(mutex_);
    return helpers_;
  }

 private:
  mutable std::mutex mutex_;
  // By default the device is there at the first lookup and helpers can be made, so a plain
  // installed reading needs no search.
  bool present_ = true;
  bool appearsWhenSearched_ = true;
  bool searchFails_ = false;
  bool failHelpers_ = false;
  int lookups_ = 0;
  std::vector<std::uint32_t> made_;
  std::vector<CameraClient> clients_;
  std::vector<std::string> searches_;
  std::vector<std::shared_ptr<ScriptedCameraHelper>> helpers_;
};

// Counts the reboot requests, so a test can compare the number before and after a step.
class RecordingDelegate final : public DeviceManagerDelegate {
 public:
  void deviceManagerRequestsReboot(DeviceManager&) override { ++reboots; }
  int reboots = 0;  // main thread
};

// The fake system's copies, answered at once to every properties request: the front of the
// queue while more than one list is queued, then the last one again and again.
class Copies {
 public:
  // Discards what is left of the earlier queue, so a test can set the next readings without
  // knowing how many were used.
  void set(std::vector<std::vector<se::OSSystemExtensionProperties>> lists) {
    std::lock_guard lock(mutex_);
    lists_.assign(lists.begin(), lists.end());
  }
  std::vector<se::OSSystemExtensionProperties> next() {
    std::lock_guard lock(mutex_);
    // Without lists the answer is no copies at all, which the manager reads as not installed.
    if (lists_.empty()) return {};
    auto list = lists_.front();
    // The last list stays: after set({A, B}) the answers are A, B, B and so on, however often the
    // manager reads.
    if (lists_.size() > 1) lists_.pop_front();
    return list;
  }

 private:
  std::mutex mutex_;
  std::deque<std::vector<se::OSSystemExtensionProperties>> lists_;
};

// The order of set-up matters: logger, bundle and fake system come before the manager, which may
// use them as soon as it is made. Tests then alternate between changing a fake and running an
// operation with runOn(), which returns once the manager is quiet.
class DeviceManagerTest : public LoggerFixture {
 protected:
  using Kind = se::OSSystemExtensionRequest::Kind;

  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    // Version 1 is the embedded build the manager compares with: a copy with version 1 is current,
    // one with version 0 needs an update.
    platform::foundation::Bundle::setMain(
        std::make_shared<platform::foundation::Bundle>(CameraExtensionHost::testing::makeBundle("1")));
    system_->setSubmitHandler([this](se::testing::FakeSystem& system, const se::OSSystemExtensionRequestRef& r) {
      if (r->kind() == Kind::properties) {
        system.foundProperties(r, copies_.next());
      } else if (answer_) {
        answer_(system, r);
      }
    });
    DeviceManager::Dependencies d;
    d.requestManager = CameraExtensionHost::SystemExtensionRequestManager::create(kIdentifier);
    d.cameraPermissionsHelper = camera_;
    d.microphonePermissionsHelper = microphone_;
    // These are virtual calls into the derived fixture, made during SetUp; whatever they return
    // must be usable at this point.
    d.cameraHelpers = cameraHelpers();
    d.cameraDevices = cameraDevices();
    d.services = services_;
    d.clock = &clock;
    // Both executors are the main loop and the sleep is replaced by a promise, so a watchdog's
    // time passes when the test calls timeOut() and not by the real clock.
    d.watchdogEnvironment = Common::NotificationWatchdog::Environment{
        &clock, platform::concurrency::MainLoop::main().executor(), platform::concurrency::MainLoop::main().executor(),
        &center_, [this](platform::concurrency::Clock&, platform::concurrency::Duration timeout) -> Task<void> {
          platform::concurrency::Promise<> elapsed;
          {
            std::lock_guard lock(sleepsMutex_);
            // The stored promise and the local one share their state: resolving the copy in
            // timeOut() resumes the wait below.
            sleeps_.push_back(elapsed);
            timeouts_.push_back(timeout);
          }
          // The lock is released before this wait. Held across it, it would block timeOut(), which
          // needs the same mutex to end the wait.
          co_await elapsed.wait();
        }};
    manager_ = DeviceManager::make(nullptr, std::move(d));
    manager_->setDelegate(delegate_);
    // Finishes the work started by the creation of the manager, so test bodies begin from a quiet
    // state.
    settle();
  }

  void TearDown() override {
    // Ends open watchdog waits first, so that no coroutine is left suspended on a promise when the
    // manager goes.
    timeOut();
    settle();
    runOn(manager_->stopDevices());
    settle();
    // The manager goes before the main bundle and the logger are withdrawn, since it was set up to
    // use both.
    manager_.reset();
    platform::foundation::Bundle::setMain(nullptr);
    setLoggerForTesting(nullptr);
  }

  static constexpr const char* kIdentifier = "app.velto.corvel.extension";

  // The camera's side: the scripted camera unless a test's fixture gives another.
  virtual std::shared_ptr<CameraClientWatcherFactory> cameraHelpers() { return scripted_; }
  // Returns the same object as the hook above, so device presence, searches and helpers are
  // scripted in one place.
  virtual std::shared_ptr<CameraDevices> cameraDevices() { return scripted_; }

  // Ends the watchdogs' waits as if their time had passed. (The watchdogs run on the main loop,
  // which the test pumps.)
  void timeOut() {
    // Lets a watchdog that was just armed get as far as its sleep; otherwise its promise would not
    // be in the list yet.
    settle();
    std::vector<platform::concurrency::Promise<>> sleeps;
    {
      std::lock_guard lock(sleepsMutex_);
      // The promises are taken out and resolved without the lock, because a resumed watchdog may
      // sleep again and needs the mutex for that.
      sleeps.swap(sleeps_);
    }
    for (auto& s : sleeps) s.resolve();
    settle();
  }
  // Lists the waits since SetUp, ended ones included, so its size is a running total of the armed
  // watchdogs.
  std::vector<platform::concurrency::Duration> watchdogTimeouts() {
    std::lock_guard lock(sleepsMutex_);
    return timeouts_;
  }

  // Pumps the main loop until nothing the manager started is running any more.
  void settle() {
    auto& main = platform::concurrency::MainLoop::main();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Asks for three quiet passes in a row, because work on another thread can still post to the
    // main loop just after an empty pass. One callback run or one running task starts the count
    // again.
    int quiet = 0;
    while (quiet < 3) {
      const auto ran = main.runUntilIdle();
      quiet = (ran == 0 && manager_->runningTasks() == 0) ? quiet + 1 : 0;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the device manager did not settle";
        return;
      }
      std::this_thread::yield();
    }
  }

  // Runs the operation on the manager while the test pumps the main loop, then settles.
  template <class T>
  T runOn(Task<T> task) {
    auto future =
        CameraExtensionHost::testing::launch(platform::concurrency::onExecutor(manager_->executor(), std::move(task)));
    auto& main = platform::concurrency::MainLoop::main();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls with a zero wait instead of blocking: parts of the operation may need the main loop,
    // which only this thread pumps, so a blocking wait could hang.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      main.runUntilIdle();
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the operation did not finish";
        // There is no T to return, and the unfinished coroutine may still use the fixture, so the
        // process ends here; settle() can merely record a failure and return.
        std::abort();
      }
      std::this_thread::yield();
    }
    // Settling comes before get(), so follow-up work is finished even when get() rethrows the
    // operation's exception.
    settle();
    return future.get();
  }

  // Reads the state from the fake's copies (as after a system callback).
  void readState(std::vector<std::vector<se::OSSystemExtensionProperties>> lists) {
    copies_.set(std::move(lists));
    runOn(manager_->updateExtensionState());
  }

  State state() {
    // The manager is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while captures live in the temporary lambda, which may be gone when the body runs.
    return runOn([](std::shared_ptr<DeviceManager> m) -> Task<State> { co_return m->extensionState(); }(manager_));
  }
  UIState shown() { return manager_->cameraExtensionStateProvider().state(); }

  // Counts exact matches in the whole log file. services_->clear() does not reset it, so the
  // counts add up over the cases of a table.
  int lines(const std::string& text) {
    const auto messages = fileMessages();
    return static_cast<int>(std::count(messages.begin(), messages.end(), text));
  }
  std::vector<std::string> messageLog() {
    std::vector<std::string> out;
    for (const auto& m : services_->messages()) out.push_back(m.type + " " + m.value + (m.flagged ? " flagged" : ""));
    return out;
  }

  std::shared_ptr<se::testing::FakeSystem> system_ = std::make_shared<se::testing::FakeSystem>();
  // Built from system_ and therefore declared after it.
  se::ScopedSystem installed_{system_};
  Copies copies_;
  std::function<void(se::testing::FakeSystem&, const se::OSSystemExtensionRequestRef&)> answer_;
  std::shared_ptr<RecordingCaptureDevicePermissionHelper> camera_ =
      std::make_shared<RecordingCaptureDevicePermissionHelper>(platform::avfoundation::MediaType::video());
  std::shared_ptr<RecordingCaptureDevicePermissionHelper> microphone_ =
      std::make_shared<RecordingCaptureDevicePermissionHelper>(platform::avfoundation::MediaType::audio());
  std::shared_ptr<ScriptedCamera> scripted_ = std::make_shared<ScriptedCamera>();
  std::shared_ptr<RecordingServices> services_ = std::make_shared<RecordingServices>();
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  platform::foundation::NotificationCenter center_;
  std::mutex sleepsMutex_;
  std::vector<platform::concurrency::Promise<>> sleeps_;
  std::vector<platform::concurrency::Duration> timeouts_;
  // Declared last so that it is destroyed first: it was given pointers to the clock and to
  // center_, which have to outlive it.
  std::shared_ptr<DeviceManager> manager_;
};

}  // namespace devicemanager::testing
