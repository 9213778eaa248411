// The request manager against the in-process fake system: the system's answers come when the
// test gives them, in any order, late, twice or for requests nobody waits for.

#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionRequestManager.h"
#include "packages/CameraExtension/CameraExtensionHost/tests/HostTestSupport.h"
#include "platform/appkit/Application.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"

#include <gtest/gtest.h>

namespace CameraExtensionHost {
namespace {

using namespace testing;
using State = SystemExtensionRequestManager::ExtensionState;
using Error = SystemExtensionRequestManager::Error;
using Kind = se::OSSystemExtensionRequest::Kind;
using Call = RecordingManagerDelegate::Call;

// Copies the fake lists for every properties request, as the test sets them.
class ListedCopies {
 public:
  // The test replaces the list while a task on another thread may be submitting a request that
  // reads it, hence the lock.
  void set(std::vector<se::OSSystemExtensionProperties> list) {
    std::lock_guard lock(mutex_);
    list_ = std::move(list);
  }
  // Returns a copy made under the lock, so the handler answers from a list that a later set()
  // cannot change.
  std::vector<se::OSSystemExtensionProperties> get() const {
    std::lock_guard lock(mutex_);
    return list_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<se::OSSystemExtensionProperties> list_;
};

class RequestManager : public FakeSystemTest {
 protected:
  // The base goes first, so the fake system and the bundle embedding "1" are in place when the
  // manager is created. Waiting for start() means the workspace observer is registered before a
  // test body runs.
  void SetUp() override {
    FakeSystemTest::SetUp();
    manager_ = SystemExtensionRequestManager::create(kIdentifier);
    run(manager_->start(delegate_));
  }
  // Needs a manager: a test that drops its own has to create another. The stop is awaited while
  // the main bundle is still set.
  void TearDown() override {
    run(manager_->stop());
    FakeSystemTest::TearDown();
  }

  // Every properties request is answered at once with what `listed_` holds.
  void answerPropertiesAtOnce() {
    // The handler holds the list itself and not the fixture, and reads it per request, so a later
    // set() counts for the next read. Activations and deactivations stay open for the test to
    // answer.
    system_->setSubmitHandler(
        [listed = listed_](se::testing::FakeSystem& system, const se::OSSystemExtensionRequestRef& r) {
          if (r->kind() == Kind::properties) system.foundProperties(r, listed->get());
        });
  }

  // The n-th request of the kind (waiting for it, bounded).
  se::OSSystemExtensionRequestRef nth(Kind kind, std::size_t n) {
    // n counts from zero, so the n-th request exists once n + 1 were submitted.
    EXPECT_TRUE(system_->waitForSubmissions(n + 1, kind));
    // at() throws if the wait above ran out, where an index would read past the end.
    return system_->submitted(kind).at(n);
  }

  // Shared, so a running task can keep the manager alive after the fixture lets go of it.
  std::shared_ptr<SystemExtensionRequestManager> manager_;
  std::shared_ptr<RecordingManagerDelegate> delegate_ = std::make_shared<RecordingManagerDelegate>();
  std::shared_ptr<ListedCopies> listed_ = std::make_shared<ListedCopies>();
};

// An enabled copy wins over a switched-off one listed before it, and one awaiting approval wins
// over one that is merely off. With the bundle embedding "1", an enabled "0" needs an update. A
// lone switched-off copy is "Disabled" here, where the status helper keeps its earlier state.
TEST_F(RequestManager, TheStateComesFromTheMostRelevantCopy) {
  answerPropertiesAtOnce();
  const struct {
    std::vector<se::OSSystemExtensionProperties> list;
    const char* state;
  } cases[] = {
      {{}, "Not installed"},
      {{copy("1", false), copy("1", true)}, "Installed"},
      {{copy("1", false), copy("0", true)}, "Needs update"},
      {{copy("1", false, false, true)}, "Uninstalling"},
      {{copy("1", false, true), copy("1", false)}, "Awaiting user approval"},
      {{copy("1", false)}, "Disabled"},
  };
  for (const auto& entry : cases) {
    listed_->set(entry.list);
    EXPECT_EQ(run(manager_->extensionState()).description(), entry.state);
  }
  listed_->set({copy("3", true)});
  // The properties come back as the system listed them, not reduced to a state.
  EXPECT_EQ(run(manager_->extensionProperties()), (std::vector<se::OSSystemExtensionProperties>{copy("3", true)}));
}

// Both directions read the state first and throw when it does not allow the request, so a refused
// call never submits a change to the system.
TEST_F(RequestManager, AnActivationWhileInstalledIsRefusedAfterOnePropertiesRequest) {
  answerPropertiesAtOnce();
  listed_->set({copy("1", true)});
  EXPECT_EQ(failureOf(launch(manager_->requestActivation())),
            "Request cannot be submitted in current state: Installed");
  // The single submission is the state read.
  EXPECT_EQ(system_->submitted().size(), 1u);
  EXPECT_TRUE(system_->submitted(Kind::activation).empty());

  // And a deactivation of nothing.
  listed_->set({});
  // The list was emptied first, so there is nothing to remove and the deactivation is refused
  // after its read.
  EXPECT_EQ(failureOf(launch(manager_->requestDeactivation())),
            "Request cannot be submitted in current state: Not installed");
  EXPECT_TRUE(system_->submitted(Kind::deactivation).empty());
}

// Result 0 alone does not decide the returned state: if the copy found afterwards is still "0"
// against the embedded "1", the caller gets "Needs update" despite the success.
TEST_F(RequestManager, ACompletedActivationReturnsAFreshRead) {
  answerPropertiesAtOnce();
  for (const auto& [installedVersion, expected] :
       std::vector<std::pair<std::string, std::string>>{{"0", "Needs update"}, {"1", "Installed"}}) {
    // Cleared in each round, because the copy left by the round before could make the first read
    // refuse the activation.
    listed_->set({});
    // Taken before the launch, it is the position of the request about to come: 0 in the first
    // round, 1 in the second.
    const auto index = system_->submitted(Kind::activation).size();
    auto activation = launch(manager_->requestActivation());
    const auto request = nth(Kind::activation, index);
    // Has to come before the finish, which sets off the second read; the other way round that read
    // could still see the empty list.
    listed_->set({copy(installedVersion, true)});
    system_->finish(request, 0);
    EXPECT_EQ(await(std::move(activation)).description(), expected);
  }
  // Each activation: a read, the request, a read.
  EXPECT_EQ(system_->submitted(Kind::properties).size(), 4u);
}

TEST_F(RequestManager, ResultsOfTheTrackedRequestAndOfUntrackedOnes) {
  answerPropertiesAtOnce();
  // Result 1 while tracked: requiresReboot to the caller.
  auto activation = launch(manager_->requestActivation());
  const auto first = nth(Kind::activation, 0);
  // Result 1 ends the call without looking at the list, which is still empty.
  system_->finish(first, 1);
  // Awaiting the caller first makes sure the repeated answer below finds nobody waiting.
  EXPECT_EQ(await(std::move(activation)).description(), "Requires reboot");
  // The same answer once nobody waits: to the delegate.
  system_->finish(first, 1);
  EXPECT_EQ(delegate_->waitForCalls(1), (std::vector<Call>{{"update", "Requires reboot"}}));

  // Result 2: "State is unknown."
  activation = launch(manager_->requestActivation());
  system_->finish(nth(Kind::activation, 1), 2);
  EXPECT_EQ(failureOf(std::move(activation)), "State is unknown.");

  // A deactivation: result 0 is uninstalling, tracked and untracked.
  listed_->set({copy("1", true)});
  // The list must show an installed copy by now, or the deactivation would be refused.
  auto deactivation = launch(manager_->requestDeactivation());
  const auto removal = nth(Kind::deactivation, 0);
  system_->finish(removal, 0);
  EXPECT_EQ(await(std::move(deactivation)).description(), "Uninstalling");
  system_->finish(removal, 0);
  // For a deactivation, an untracked result of 5 is reported as "Requires reboot", whereas the
  // tracked activation above threw on 2.
  system_->finish(removal, 5);
  // A finished properties request of nobody's is of no known kind.
  system_->finish(system_->submitted(Kind::properties).front(), 0);
  // Four in all: the one from the repeated activation answer, then one for each of the three
  // untracked answers, in the order given.
  EXPECT_EQ(delegate_->waitForCalls(4), (std::vector<Call>{{"update", "Requires reboot"},
                                                           {"update", "Uninstalling"},
                                                           {"update", "Requires reboot"},
                                                           {"fail", "Request update is inconsistent."}}));
}

// Approval is where the caller's wait ends, since the user may take any time; what happens
// afterwards can only be told to the delegate.
TEST_F(RequestManager, TheApprovalRoadEndsAtTheDelegate) {
  answerPropertiesAtOnce();
  auto activation = launch(manager_->requestActivation());
  const auto request = nth(Kind::activation, 0);
  system_->needsUserApproval(request);
  EXPECT_EQ(await(std::move(activation)).description(), "Awaiting user approval");
  // The user approves later; the same request finishes, untracked.
  system_->finish(request, 0);
  // "Installed" follows from the result 0 and not from a read: the list is empty, so a read would
  // have said "Not installed".
  EXPECT_EQ(delegate_->waitForCalls(1), (std::vector<Call>{{"update", "Installed"}}));
}

TEST_F(RequestManager, AnAnswerAfterTheCallerWasResumedIsNeverResumedAgain) {
  answerPropertiesAtOnce();
  auto activation = launch(manager_->requestActivation());
  const auto request = nth(Kind::activation, 0);
  // Two answers in a row: the second may be handled before the resumed call freed the slot.
  system_->needsUserApproval(request);
  system_->needsUserApproval(request);
  // Three answers came for one waiting caller. The first resumes it, the second becomes a
  // non-critical failure at the delegate, and this one an ordinary update there.
  system_->finish(request, 1);
  EXPECT_EQ(await(std::move(activation)).description(), "Awaiting user approval");
  EXPECT_EQ(delegate_->waitForCalls(2),
            (std::vector<Call>{{"fail", "Request update is inconsistent, but deemed non-critical."},
                               {"update", "Requires reboot"}}));
  // The slot is free again.
  EXPECT_EQ(run(manager_->extensionState()).description(), "Not installed");
}

// An answer is matched to the request being tracked. One for another request must neither end the
// waiting read nor get lost, so it goes to the delegate.
TEST_F(RequestManager, AnswersForOtherRequestsReachTheDelegate) {
  // Properties requests wait for the test.
  auto reading = launch(manager_->extensionState());
  const auto tracked = nth(Kind::properties, 0);
  // Made by the test with the manager's own delegate and queue but never submitted by the manager,
  // so its answers arrive the usual way without being tracked.
  const auto stranger =
      se::OSSystemExtensionRequest::activationRequestForExtension(kIdentifier, manager_->requestDelegate()->queue());
  stranger->setDelegate(manager_->requestDelegate());
  system_->needsUserApproval(stranger);
  system_->fail(stranger, se::OSSystemExtensionError(4));
  system_->foundProperties(stranger, {});
  // All three foreign answers are handled before the tracked one is given, which shows that the
  // read was still waiting and fixes the order of the calls.
  delegate_->waitForCalls(3);
  system_->foundProperties(tracked, {copy("1", true)});
  EXPECT_EQ(await(std::move(reading)).description(), "Installed");
  // The tracked request's second list arrives when nobody waits.
  system_->foundProperties(tracked, {});
  // Approval and failure of a foreign request count as non-critical. A list nobody waits for does
  // not, whether it belongs to a foreign request or to the tracked one answered a second time.
  EXPECT_EQ(delegate_->waitForCalls(4),
            (std::vector<Call>{{"fail", "Request update is inconsistent, but deemed non-critical."},
                               {"fail", "Request update is inconsistent, but deemed non-critical."},
                               {"fail", "Request update is inconsistent."},
                               {"fail", "Request update is inconsistent."}}));
}

// Someone waits for each of these requests, so each error ends that caller, and the delegate hears
// nothing.
TEST_F(RequestManager, FailuresReachTheCallerWithTheirTexts) {
  // A state read whose request fails throws the system's error, texts filled in.
  auto reading = launch(manager_->extensionState());
  system_->fail(nth(Kind::properties, 0), se::OSSystemExtensionError(3));
  EXPECT_EQ(failureOf(std::move(reading)),
            "App containing System Extension to be activated must be in /Applications folder.");

  // A plain properties request that fails ends its caller with the error and frees the slot.
  auto properties = launch(manager_->extensionProperties());
  // Position 1, because the failed state read above was properties request 0.
  system_->fail(nth(Kind::properties, 1), se::OSSystemExtensionError(13));
  EXPECT_EQ(failureOf(std::move(properties)), "the system was unable to obtain the proper authorization.");
  // From here reads are answered by the handler; the two before had to stay open so that they
  // could be failed by hand.
  answerPropertiesAtOnce();
  EXPECT_EQ(run(manager_->extensionState()).description(), "Not installed");

  // A failed activation: the error as the system gave its texts.
  auto activation = launch(manager_->requestActivation());
  // This error brings its own description, which is kept, while the bare code 3 above got its text
  // filled in.
  system_->fail(nth(Kind::activation, 0),
                se::OSSystemExtensionError(9, {{std::string(se::NSLocalizedDescriptionKey), std::string("Bad seal")}}));
  EXPECT_EQ(failureOf(std::move(activation)), "Bad seal");
  EXPECT_TRUE(delegate_->calls().empty());
}

TEST_F(RequestManager, ConcurrentActivationsNeverOverlap) {
  answerPropertiesAtOnce();
  auto first = launch(manager_->requestActivation());
  // Waiting for the activation request makes sure the first call holds the slot before the second
  // is launched.
  const auto firstRequest = nth(Kind::activation, 0);
  // The two submissions counted next are the first call's state read and its activation; a third
  // would mean the second call had not waited.
  auto second = launch(manager_->requestActivation());
  // The second call's read waits for the slot, which the first activation holds.
  EXPECT_EQ(system_->submitted().size(), 2u);
  system_->finish(firstRequest, 1);
  EXPECT_EQ(await(std::move(first)).description(), "Requires reboot");
  // The second activation is submitted only once the first has ended, so nth() may have to wait
  // for it.
  system_->finish(nth(Kind::activation, 1), 1);
  EXPECT_EQ(await(std::move(second)).description(), "Requires reboot");
  // The highest number of change requests open at the same time over the whole test, so a short
  // overlap would show as well.
  EXPECT_EQ(system_->mostChangeRequestsInFlight(), 1u);
}

TEST_F(RequestManager, ReplacementsAreToldAndAnsweredReplace) {
  auto activation = launch(manager_->requestActivation());
  // No handler is set, so the test answers the read itself. An enabled "0" against the embedded
  // "1" is "Needs update", a state that allows an activation.
  system_->foundProperties(nth(Kind::properties, 0), {copy("0", true)});
  const auto request = nth(Kind::activation, 0);
  auto answer = system_->askReplacement(request, copy("0", true), copy("1", false));
  // The question is asked while the activation is in flight and answered away from this thread;
  // the bounded wait keeps get() from hanging.
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get(), se::OSSystemExtensionReplacementAction::replace);
  EXPECT_EQ(delegate_->waitForCalls(1), (std::vector<Call>{{"replace", "0 -> 1"}}));
  // Result 1 ends the call at once. With 0 the manager would read the state again, and nothing
  // here would answer that read.
  system_->finish(request, 1);
  EXPECT_EQ(await(std::move(activation)).description(), "Requires reboot");
}

// Enabled and disabled events turn straight into a state: the list is empty meanwhile, yet
// "Installed" is reported. An inactive event needs a read first, because it can also come while
// approval is still pending.
TEST_F(RequestManager, WorkspaceEventsForTheExtensionBecomeStates) {
  EXPECT_EQ(system_->observerCount(), 1u);
  answerPropertiesAtOnce();
  const se::OSSystemExtensionInfo ours{kIdentifier, "1", "1.0.0"};
  const se::OSSystemExtensionInfo other{"app.velto.other.extension", "1", "1.0.0"};
  system_->willBecomeEnabled(other);
  system_->willBecomeDisabled(other);
  system_->willBecomeInactive(other);
  // Events for another identifier are worked off before ours are sent, so a wrong call from them
  // would stand first in the list checked below.
  system_->drainWorkspaceQueue();
  system_->willBecomeEnabled(ours);
  system_->willBecomeDisabled(ours);
  EXPECT_EQ(delegate_->waitForCalls(2),
            (std::vector<Call>{{"update", "Installed"}, {"update", "Awaiting user approval"}}));
  // Inactive: nothing while the system still waits for approval, else uninstalling.
  listed_->set({copy("1", false, true)});
  system_->willBecomeInactive(ours);
  system_->drainWorkspaceQueue();
  // The event's read has to be submitted before the test starts its own, or the test's read could
  // go first and prove nothing.
  EXPECT_TRUE(system_->waitForSubmissions(1, Kind::properties));
  run(manager_->extensionState());  // behind the event's read
  listed_->set({});
  system_->willBecomeInactive(ours);
  EXPECT_EQ(
      delegate_->waitForCalls(3),
      (std::vector<Call>{{"update", "Installed"}, {"update", "Awaiting user approval"}, {"update", "Uninstalling"}}));
  // A further read queued behind the event's work gives a stray fourth call the time to show
  // before the count is checked.
  run(manager_->extensionState());
  EXPECT_EQ(delegate_->calls().size(), 3u);

  // A failed read ends the event's task silently.
  system_->setSubmitHandler({});
  // The number of reads so far is the position of the next one, which the event submits.
  const auto before = system_->submitted(Kind::properties).size();
  system_->willBecomeInactive(ours);
  system_->fail(nth(Kind::properties, before), se::OSSystemExtensionError(1));
  answerPropertiesAtOnce();
  // The slot must be free again after the failed read, or this one would not finish.
  run(manager_->extensionState());
  EXPECT_EQ(delegate_->calls().size(), 3u);
}

TEST_F(RequestManager, StopEndsTheObservationAndTheDelegate) {
  // TearDown stops the manager a second time, so stop() has to bear being repeated.
  run(manager_->stop());
  EXPECT_EQ(system_->observerCount(), 0u);
  answerPropertiesAtOnce();
  system_->willBecomeEnabled({kIdentifier, "1", "1.0.0"});
  system_->drainWorkspaceQueue();
  // Reading still works after stop(); only the observation and the delegate have ended.
  run(manager_->extensionState());
  EXPECT_TRUE(delegate_->calls().empty());

  // A refused observer is thrown; the delegate stays stored.
  system_->refuseObservers(se::OSSystemExtensionError(1));
  // The error reaches the caller of start(), not the delegate.
  EXPECT_EQ(failureOf(launch(manager_->start(delegate_))),
            "The operation couldn’t be completed. (OSSystemExtensionErrorDomain error 1.)");
  // An untracked request made by the test serves as a probe: its result can only show up through a
  // stored delegate.
  auto request =
      se::OSSystemExtensionRequest::activationRequestForExtension(kIdentifier, manager_->requestDelegate()->queue());
  request->setDelegate(manager_->requestDelegate());
  system_->finish(request, 0);
  EXPECT_EQ(delegate_->waitForCalls(1), (std::vector<Call>{{"update", "Installed"}}));
  // Lets the fake system accept observers again.
  system_->refuseObservers(std::nullopt);
}

TEST_F(RequestManager, CallbacksAfterTheManagerIsGoneAreDroppedButReplacementIsAnswered) {
  run(manager_->stop());
  // Kept apart from the manager, as the system may hold this object for requests that outlive the
  // manager.
  const auto requestDelegate = manager_->requestDelegate();
  // Tells when the last owner has let go. The loop below checks up to 1000 times, 5 ms apart, so
  // it waits about five seconds at most.
  const std::weak_ptr<SystemExtensionRequestManager> weak = manager_;
  manager_.reset();
  // Wait for the tasks that still hold it to end.
  for (int i = 0; i < 1000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(weak.expired());
  auto request = se::OSSystemExtensionRequest::activationRequestForExtension(kIdentifier, requestDelegate->queue());
  request->setDelegate(requestDelegate);
  // The system waits for an answer to this question, so it has to come even with no manager left;
  // the other callbacks can simply be dropped.
  auto answer = system_->askReplacement(request, copy("0", true), copy("1", false));
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get(), se::OSSystemExtensionReplacementAction::replace);
  system_->finish(request, 0);
  requestDelegate->systemExtensionWillBecomeEnabled({kIdentifier, "1", "1.0.0"});
  EXPECT_TRUE(delegate_->calls().empty());
  manager_ = SystemExtensionRequestManager::create(kIdentifier);  // for TearDown
}

// Systems before 15.1: the state is read when the application resigns and regains the active state.
class RequestManagerBefore151 : public FakeSystemTest {
 protected:
  // The version is overridden before the manager is created and started, so that it takes the
  // application's notifications instead of a workspace observer. The handler is in place before
  // the first read can happen.
  void SetUp() override {
    FakeSystemTest::SetUp();
    platform::foundation::ProcessInfo::setOperatingSystemVersionForTesting(
        platform::foundation::OperatingSystemVersion{14, 6, 0});
    system_->setSubmitHandler(
        [listed = listed_](se::testing::FakeSystem& system, const se::OSSystemExtensionRequestRef& r) {
          if (r->kind() == Kind::properties) system.foundProperties(r, listed->get());
        });
    manager_ = SystemExtensionRequestManager::create(kIdentifier);
    onMain(manager_->start(delegate_));
  }
  // Removes the version override, which would otherwise reach later tests in the process. The
  // manager is not stopped here; the tests do that themselves through onMain().
  void TearDown() override {
    platform::foundation::ProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
    FakeSystemTest::TearDown();
  }

  // Runs the task while pumping the main loop, which the observations live on.
  template <class T>
  T onMain(platform::concurrency::Task<T> task) {
    // run() would only block this thread, which is the one that has to pump, so a task needing the
    // main loop could not finish under it.
    return platform::concurrency::runBlocking(platform::concurrency::MainLoop::main().executor(), std::move(task));
  }

  // Sends the notification with the shared application as its sender, then runs the main loop so
  // that the observers have reacted on return. The read they start may still be under way, hence
  // waitForReads().
  void post(std::string_view name) {
    platform::foundation::NotificationCenter::defaultCenter().post(
        platform::foundation::Notification(std::string(name), &platform::appkit::Application::shared()));
    platform::concurrency::MainLoop::main().runUntilIdle();
  }

  // Waits until the manager has read the state `count` times in all.
  void waitForReads(std::size_t count) {
    ASSERT_TRUE(system_->waitForSubmissions(count, Kind::properties));
    // Queued behind the manager's read, so that one is finished when this returns. It is a
    // properties request itself and adds one to the count each time.
    run(manager_->extensionState());
  }

  std::shared_ptr<SystemExtensionRequestManager> manager_;
  std::shared_ptr<RecordingManagerDelegate> delegate_ = std::make_shared<RecordingManagerDelegate>();
  std::shared_ptr<ListedCopies> listed_ = std::make_shared<ListedCopies>();
};

TEST_F(RequestManagerBefore151, RegainingTheActiveStateReportsOnlyAChange) {
  // No workspace observer on this version, although the manager was started.
  EXPECT_EQ(system_->observerCount(), 0u);
  listed_->set({copy("1", true)});
  post(platform::appkit::NSApplicationDidResignActiveNotification);
  // Resigning makes read 1 and the helper adds read 2, so becoming active is read 3, then the
  // helper's is 4 and the next resigning is 5.
  waitForReads(1);
  post(platform::appkit::NSApplicationDidBecomeActiveNotification);
  waitForReads(3);
  // Installed before and after, so there is nothing to report.
  EXPECT_TRUE(delegate_->calls().empty());

  // Switched off in between.
  post(platform::appkit::NSApplicationDidResignActiveNotification);
  // The read on resigning must be over before the list changes; otherwise it could already see the
  // switched-off copy, and no change would be found.
  waitForReads(5);
  listed_->set({copy("1", false)});
  post(platform::appkit::NSApplicationDidBecomeActiveNotification);
  EXPECT_EQ(delegate_->waitForCalls(1), (std::vector<Call>{{"update", "Disabled"}}));

  // After stop(), regaining the active state reads nothing.
  onMain(manager_->stop());
  // The one read added after this is the test's own, so the notification caused none.
  const auto reads = system_->submitted(Kind::properties).size();
  post(platform::appkit::NSApplicationDidBecomeActiveNotification);
  run(manager_->extensionState());
  EXPECT_EQ(system_->submitted(Kind::properties).size(), reads + 1);
  EXPECT_EQ(delegate_->calls().size(), 1u);
}

// There is no caller to throw to when a notification starts the read, so the delegate gets the
// error, with its text filled in. On newer systems a failed read after an inactive event stays
// silent.
TEST_F(RequestManagerBefore151, AFailedReadOnResigningReachesTheDelegate) {
  // Removes the fixture's handler so that the read stays open until the test fails it.
  system_->setSubmitHandler({});
  post(platform::appkit::NSApplicationDidResignActiveNotification);
  ASSERT_TRUE(system_->waitForSubmissions(1, Kind::properties));
  system_->fail(system_->submitted(Kind::properties).at(0), se::OSSystemExtensionError(4));
  EXPECT_EQ(delegate_->waitForCalls(1), (std::vector<Call>{{"fail", "Extension not found in App bundle."}}));
  // The observations live on the main loop, so the stop has to run while it is being pumped.
  onMain(manager_->stop());
}

}  // namespace
}  // namespace CameraExtensionHost
