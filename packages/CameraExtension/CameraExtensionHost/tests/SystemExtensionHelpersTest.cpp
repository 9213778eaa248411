// The callback-style helpers on the main thread, against the fake system; the test pumps the main
// loop, on which every answer and completion runs.

#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionHelpers.h"
#include "packages/CameraExtension/CameraExtensionHost/tests/HostTestSupport.h"
#include "platform/appkit/Workspace.h"
#include "platform/concurrency/MainLoop.h"

#include <gtest/gtest.h>

namespace CameraExtensionHost {
namespace {

using namespace testing;
using State = SystemExtensionStatusHelper::State;
using Kind = se::OSSystemExtensionRequest::Kind;

// Runs the main loop until it is idle. A test gives its answer to the fake system first, then
// pumps, then asserts: the answer's effects on completions, published states and the failure
// handler cannot be expected before the pump.
void pump() { platform::concurrency::MainLoop::main().runUntilIdle(); }

class Helpers : public FakeSystemTest {
 protected:
  // The shared workspace outlives a single test, so addresses recorded by an earlier test must go,
  // or the count of opened ones would include them. The subscription reports the current state at
  // once, which is why the expected lists of published states begin with "Unknown".
  void SetUp() override {
    FakeSystemTest::SetUp();
    platform::appkit::Workspace::shared().clearSettingsAddresses();
    states_ = status_->lastStatePublisher().subscribe(
        [this](const State& state) { published_.push_back(state.description()); });
  }

  // The newest request of the kind. An empty list is recorded as a failure without ending the
  // test, so null is returned then; calling back() on an empty vector would be undefined.
  se::OSSystemExtensionRequestRef last(Kind kind) {
    const auto requests = system_->submitted(kind);
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? nullptr : requests.back();
  }

  // Declared before the helper whose handler writes to it: members are destroyed in reverse order,
  // so the vector outlives the helper.
  std::vector<std::exception_ptr> failures_;
  // Built with the fixture, when the base class has already installed the fake system but SetUp
  // has not yet set the main bundle.
  std::shared_ptr<SystemExtensionStatusHelper> status_ = std::make_shared<SystemExtensionStatusHelper>(
      kIdentifier, [this](std::exception_ptr error) { failures_.push_back(error); });
  std::vector<std::string> published_;
  // Declared last, so the subscription is destroyed before the vector its callback fills.
  platform::observe::Subscription states_;
};

// The join needs a completion that already waits: the first two updates share one request, while
// the later pair, whose first update has no completion, submits one each.
TEST_F(Helpers, UpdatesWhileOneRunsJoinIt) {
  std::vector<std::string> completions;
  status_->update([&](const State& state) { completions.push_back("first " + state.description()); });
  status_->update([&](const State& state) { completions.push_back("second " + state.description()); });
  // Checked before any answer, while the first read is still running. The ASSERT matters because
  // the answer below goes to this single request.
  ASSERT_EQ(system_->submitted().size(), 1u);
  // The enabled copy has the version the main bundle embeds, "1", so the state is installed.
  system_->foundProperties(last(Kind::properties), {copy("1", true)});
  pump();
  EXPECT_EQ(completions, (std::vector<std::string>{"first Installed", "second Installed"}));
  EXPECT_EQ(status_->lastState(), State::installed());
  EXPECT_EQ(published_, (std::vector<std::string>{"Unknown", "Installed"}));

  // Without a completion a read starts but calls nothing; one with a completion starts another.
  status_->update();
  status_->update([&](const State& state) { completions.push_back("third " + state.description()); });
  // One request from the joined pair plus one for each of the two updates above makes three; the
  // positions 1 and 2 used below are these last two.
  EXPECT_EQ(system_->submitted().size(), 3u);
  // The first answer that comes ends the waiting completions.
  system_->foundProperties(system_->submitted().at(1), {copy("0", true)});
  pump();
  // Copy "0" is enabled but the bundle embeds "1".
  EXPECT_EQ(status_->lastState(), State::needsUpdate());
  EXPECT_EQ(completions.back(), "third Needs update");
  // The later one finds the same state: nothing is published, nothing called.
  system_->foundProperties(system_->submitted().at(2), {copy("0", true)});
  pump();
  EXPECT_EQ(completions.size(), 3u);
  // Three answers came, yet only two were published after the initial state, because the last one
  // repeated "Needs update".
  EXPECT_EQ(published_, (std::vector<std::string>{"Unknown", "Installed", "Needs update"}));
}

// A lone copy that is switched off, with neither the approval nor the uninstalling flag, does not
// say why it is off, so the earlier state stands. An empty list or an uninstalling copy does
// replace it.
TEST_F(Helpers, AReadOfOnlyASwitchedOffCopyKeepsTheState) {
  status_->update();
  system_->foundProperties(last(Kind::properties), {copy("1", false, true)});
  pump();
  EXPECT_EQ(status_->lastState(), State::awaitingUserApproval());
  std::vector<std::string> completions;
  status_->update([&](const State& state) { completions.push_back(state.description()); });
  system_->foundProperties(last(Kind::properties), {copy("1", false)});
  pump();
  // The completion is still called although the state did not change, and it gets the kept state.
  EXPECT_EQ(completions, (std::vector<std::string>{"Awaiting user approval"}));
  EXPECT_EQ(status_->lastState(), State::awaitingUserApproval());

  // Other lists, and a failure: to the failure handler, then as the error state.
  const struct {
    std::vector<se::OSSystemExtensionProperties> list;
    const char* state;
  } cases[] = {{{}, "Not installed"}, {{copy("1", false, false, true)}, "Uninstalling"}};
  // The state carries over between the entries: the first starts from awaiting approval and the
  // second from "Not installed", so each has to bring about a real change.
  for (const auto& entry : cases) {
    status_->update();
    system_->foundProperties(last(Kind::properties), entry.list);
    pump();
    EXPECT_EQ(status_->lastState().description(), entry.state);
  }
  status_->update([&](const State& state) { completions.push_back(state.description()); });
  system_->fail(last(Kind::properties), se::OSSystemExtensionError(4));
  pump();
  // An ASSERT, since the next check indexes the first element. One failed read means one call of
  // the handler.
  ASSERT_EQ(failures_.size(), 1u);
  // The handler gets the error as the system sent it; the state shows the platform's text.
  EXPECT_EQ(Common::localizedDescription(failures_[0]),
            "The operation couldn’t be completed. (OSSystemExtensionErrorDomain error 4.)");
  EXPECT_EQ(completions.back(), "Error: The operation couldn’t be completed. (OSSystemExtensionErrorDomain error 4.)");
  // The error state keeps the system's code next to the text.
  EXPECT_EQ(status_->lastState().errorValue()->code(), 4);
}

TEST_F(Helpers, ActivationWhileAwaitingApprovalSendsTheUserToSystemSettings) {
  status_->update();
  system_->foundProperties(last(Kind::properties), {copy("1", false, true)});
  pump();
  // Counted after the status read, so that the check below shows the activation itself submitted
  // nothing.
  const auto before = system_->submitted().size();
  auto activation = std::make_shared<SystemExtensionActivationHelper>(status_);
  std::vector<SystemExtensionActivationResult::Case> results;
  // The completion runs inside this call: the results are checked next without a pump. With
  // approval already pending, a new request is replaced by opening the settings.
  activation->requestActivation([&](const auto& result) { results.push_back(result.resultCase()); });
  EXPECT_EQ(results, (std::vector{SystemExtensionActivationResult::Case::awaitingUserApproval}));
  EXPECT_TRUE(activation->didPerformSecondaryRequest());
  EXPECT_EQ(system_->submitted().size(), before);
  const auto opened = platform::appkit::Workspace::shared().settingsAddresses();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "x-apple.systempreferences:com.apple.LoginItems-Settings.extension?ExtensionItems");
}

// Six answers are given in all: approval and finish for the first request, one for the second, two
// for the third and one failure. That is where the six properties requests at the end come from;
// none of them is answered here.
TEST_F(Helpers, ActivationOutcomesReachTheCompletionOnceAndRefreshTheStatus) {
  std::vector<std::string> results;
  std::vector<std::exception_ptr> activationFailures;
  // The handler writes to the same list as the completions, so the list also proves that the
  // handler runs before the completion.
  auto activation = std::make_shared<SystemExtensionActivationHelper>(status_, [&](std::exception_ptr error) {
    activationFailures.push_back(error);
    results.push_back("handler");
  });
  const auto describe = [](const SystemExtensionActivationResult& result) -> std::string {
    switch (result.resultCase()) {
      case SystemExtensionActivationResult::Case::error:
        return "error " + Common::localizedDescription(result.errorValue());
      case SystemExtensionActivationResult::Case::awaitingUserApproval:
        return "awaiting";
      case SystemExtensionActivationResult::Case::installed:
        return "installed";
      case SystemExtensionActivationResult::Case::needsReboot:
        return "reboot";
    }
    return "?";
  };
  // Starts an activation and returns the request it submitted, which works because the submission
  // happens before requestActivation returns.
  const auto request = [&] {
    activation->requestActivation([&](const auto& result) { results.push_back(describe(result)); });
    return last(Kind::activation);
  };

  // Approval, then the finish of the same request: the completion hears only the first.
  auto first = request();
  system_->needsUserApproval(first);
  system_->finish(first, 0);
  pump();
  // Result 1; then a result the helper does not know leaves the completion waiting.
  system_->finish(request(), 1);
  pump();
  auto unknown = request();
  // The same request is finished twice: 7 gives no result, and the 0 that follows delivers
  // "installed" to the completion that still waits.
  system_->finish(unknown, 7);
  pump();
  system_->finish(unknown, 0);
  pump();
  // A failure with code 3 and no texts: the handler, then the completion, both with the texts.
  system_->fail(request(), se::OSSystemExtensionError(3));
  pump();
  EXPECT_EQ(results, (std::vector<std::string>{"awaiting", "reboot", "installed", "handler",
                                               "error App containing System Extension to be activated must be in "
                                               "/Applications folder."}));
  ASSERT_EQ(activationFailures.size(), 1u);
  EXPECT_EQ(Common::localizedDescription(activationFailures[0]),
            "App containing System Extension to be activated must be in /Applications folder.");
  // The status reads stay unanswered, so the status never becomes awaiting approval and the
  // settings road is not taken.
  EXPECT_FALSE(activation->didPerformSecondaryRequest());
  // Each answer refreshed the status helper (a read while none runs).
  EXPECT_EQ(system_->submitted(Kind::properties).size(), 6u);
}

// Unlike status updates, activations do not join: each call submits its own request, and the newer
// completion takes the place of the older.
TEST_F(Helpers, ASecondActivationDropsTheFirstCompletion) {
  auto activation = std::make_shared<SystemExtensionActivationHelper>(status_);
  std::vector<std::string> results;
  activation->requestActivation([&](const auto&) { results.push_back("first"); });
  const auto first = last(Kind::activation);
  activation->requestActivation([&](const auto&) { results.push_back("second"); });
  const auto second = last(Kind::activation);
  EXPECT_NE(first, second);
  // Both requests are answered, yet a single call comes out, and it is the second completion's.
  system_->finish(first, 0);
  system_->finish(second, 0);
  pump();
  EXPECT_EQ(results, (std::vector<std::string>{"second"}));
}

TEST_F(Helpers, DeactivationReportsUninstalledWithoutCheckingTheState) {
  auto deactivation = std::make_shared<SystemExtensionDeactivationHelper>(status_);
  std::vector<SystemExtensionDeactivationResult::Case> results;
  deactivation->requestDeactivation([&](const auto& result) { results.push_back(result.resultCase()); });
  // The only submission is the deactivation itself; no properties request goes ahead of it,
  // although the status is still unknown.
  EXPECT_EQ(system_->submitted().size(), 1u);
  system_->finish(last(Kind::deactivation), 0);
  pump();
  deactivation->requestDeactivation([&](const auto& result) { results.push_back(result.resultCase()); });
  system_->needsUserApproval(last(Kind::deactivation));
  pump();
  EXPECT_EQ(results, (std::vector{SystemExtensionDeactivationResult::Case::uninstalled,
                                  SystemExtensionDeactivationResult::Case::awaitingUserApproval}));
  EXPECT_FALSE(deactivation->didPerformSecondaryRequest());
  // A replacement question is answered even when it comes for a deactivation request.
  auto answer = system_->askReplacement(last(Kind::deactivation), copy("1", true), copy("2", false));
  pump();
  // The answer is given on the main loop, so get() must come after the pump; before it, this
  // thread would block for good.
  EXPECT_EQ(answer.get(), se::OSSystemExtensionReplacementAction::replace);
}

}  // namespace
}  // namespace CameraExtensionHost
