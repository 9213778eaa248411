/*
 * Drives AppBundleMover::presentAlert over bundles built in the fixture's folders and checks what
 * the user is shown, what is stored and what happens to the bundles. A test places the main bundle
 * and perhaps a copy in the Applications folder, queues the scripted answer in alerts, and then
 * calls present(). The delegate notes the chosen action together with state() at that moment, so
 * the tests can tell whether it was told before or after the move. Afterwards they compare the
 * alert, the stored suppression record, the relaunch arguments and the exits.
 */
#include "app/AppBundleMover/AppBundleMover.h"

#include "app/AppBundleMover/tests/MoverFixture.h"
#include "platform/concurrency/Clock.h"
#include "platform/foundation/UserDefaults.h"

#include <boost/json/parse.hpp>

#include <unistd.h>

namespace {

using platform::appkit::AlertButton;
using platform::appkit::AlertStyle;
using platform::foundation::testing::ScriptedPrivilegedRunner;
using Action = AppBundleMover::Action;

// Build 120 is the yardstick for the copies the tests put in the Applications folder: 100 is older
// and offers Replace, 130 is newer and offers Launch.
constexpr const char* kInfo = R"({"CFBundleDisplayName":"Velto","CFBundleVersion":"120"})";
constexpr const char* kMessage = "Move Velto to the Applications Folder?";
constexpr const char* kInformative =
    "Velto needs to be in the Applications folder to receive updates and install the Velto Camera.";

// What the delegate heard, and what had been done by then.
class RecordingDelegate : public AppBundleMoverDelegate {
 public:
  // Takes the state as a function, not as a text, because it has to be evaluated inside
  // userSelected, before the mover goes on.
  explicit RecordingDelegate(std::function<std::string()> state) : state_(std::move(state)) {}
  void userSelected(const Action& action) override {
    // Both lists grow by one entry per call, so equal indexes belong to the same event.
    actions.push_back(action);
    statesWhenHeard.push_back(state_());
  }
  std::vector<Action> actions;
  std::vector<std::string> statesWhenHeard;

 private:
  std::function<std::string()> state_;
};

class AppBundleMoverTest : public MoverFixture {
 protected:
  void SetUp() override {
    // The base fixture comes first, as the bundle is made in its folders. The application is
    // deactivated so that a later isActive() can only be explained by the mover having activated
    // it.
    MoverFixture::SetUp();
    app.deactivate();
    useMainBundle(makeBundle(downloads / "Velto.app", kInfo));
  }

  // Where the bundles are and whether a relaunch was asked for.
  std::string state() const {
    // Builds a text such as "here" before a move or "gone moved terminated" after a successful
    // one, so a single comparison covers source, destination and exit.
    std::string text;
    text += fs::exists(downloads / "Velto.app") ? "here" : "gone";
    // An older copy at the destination must not pass for a moved bundle: the executable's contents
    // and the quoted build "120" both have to match, so a copy with build 100 adds nothing.
    text += fs::exists(applications / "Velto.app/Contents/MacOS/Velto") &&
                    readFile(applications / "Velto.app/Contents/MacOS/Velto") == "binary of Velto.app" &&
                    fs::exists(applications / "Velto.app/Contents/Info.json") &&
                    readFile(applications / "Velto.app/Contents/Info.json").find("\"120\"") != std::string::npos
                ? " moved"
                : "";
    text += exits.empty() ? "" : " terminated";
    return text;
  }

  // Each call makes a new mover, so whatever carries over from one call to the next does so
  // through the user defaults, the folders and the clock. "velto" is the name shown when the
  // bundle gives none.
  void present() { AppBundleMover("velto", delegate, clock).presentAlert(); }

  // Catches the mover's own error type alone. An exception of another type, such as a MoveError
  // from the move itself, passes through and fails the test unless the test catches it.
  template <class F>
  std::optional<AppBundleMover::Error> moverError(F&& f) {
    try {
      f();
    } catch (const AppBundleMover::Error& e) {
      return e;
    }
    return std::nullopt;
  }

  platform::appkit::Application& app = platform::appkit::Application::shared();
  fs::path downloads = home / "Downloads";
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>([this] { return state(); });
  // Declared before the responder and its scope: members are destroyed in reverse order, so the
  // list outlives the scope that installs the callback writing to it.
  std::vector<std::string> alertFailures;
  std::shared_ptr<platform::appkit::ScriptedAlertResponder> alerts =
      std::make_shared<platform::appkit::ScriptedAlertResponder>(
          [this](const std::string& failure) { alertFailures.push_back(failure); });
  platform::appkit::ScopedAlertResponder alertScope{alerts};
};

// Compares the alert's parts for no copy, an older one, an equal one and a newer one. The signed
// texts "-5" and "+130" show that a leading sign is accepted as part of a whole number: -5 is
// below 120 and gives Replace, +130 is above it and gives Launch. An equal build gives Launch too,
// so only a strictly older copy is replaced.
TEST_F(AppBundleMoverTest, TheAlertByWhatTheApplicationsFolderHolds) {
  const struct {
    std::string theirs;  // "" for no copy there
    // The key equivalents are the Return key ("\r") for the first button and Escape ("\x1b") for
    // Cancel.
    std::vector<AlertButton> buttons;
    AlertStyle style;
    // The box to stop asking belongs to the move and replace alerts; where a copy can be launched
    // it is hidden.
    bool box;
    std::string appended;
  } cases[] = {
      {"", {{"Move", false, "\r"}, {"Cancel", false, "\x1b"}}, AlertStyle::informational, true, ""},
      {"100",
       {{"Replace", true, "\r"}, {"Cancel", false, "\x1b"}},
       AlertStyle::warning,
       true,
       "\n\nAn older version of Velto (1.0.0) already exists in the Applications folder. Would you like to replace "
       "it?"},
      {"-5",
       {{"Replace", true, "\r"}, {"Cancel", false, "\x1b"}},
       AlertStyle::warning,
       true,
       "\n\nAn older version of Velto (1.0.0) already exists in the Applications folder. Would you like to replace "
       "it?"},
      {"120",
       {{"Launch", false, "\r"}, {"Cancel", false, "\x1b"}},
       AlertStyle::informational,
       false,
       "\n\nAnother copy of Velto (1.0.0) already exists in the Applications folder. Would you like to launch it "
       "instead?"},
      {"+130",
       {{"Launch", false, "\r"}, {"Cancel", false, "\x1b"}},
       AlertStyle::informational,
       false,
       "\n\nAnother copy of Velto (1.0.0) already exists in the Applications folder. Would you like to launch it "
       "instead?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theirs);
    // Without this the copy from the previous case would still be there and decide the alert of
    // the case without one.
    fs::remove_all(applications);
    if (!c.theirs.empty())
      makeBundle(applications / "Velto.app",
                 R"({"CFBundleVersion":")" + c.theirs + R"(","CFBundleShortVersionString":"1.0.0"})");
    alerts->expect(kMessage, "Cancel");
    present();
    const auto shown = alerts->shown().back();
    EXPECT_EQ(shown.messageText, kMessage);
    EXPECT_EQ(shown.informativeText, kInformative + c.appended);
    EXPECT_EQ(shown.buttonDetails, c.buttons);
    EXPECT_EQ(shown.alertStyle, c.style);
    EXPECT_EQ(shown.showsSuppressionButton, c.box);
    // Checked in the rows without a visible box as well: the title is set there too.
    EXPECT_EQ(shown.suppressionButtonTitle, "Do not ask again for the next 30 days");
    EXPECT_EQ(delegate->actions.back(), Action::cancel(false));
  }
  // The failure list is filled by the responder's callback, so it is inspected once after the loop
  // for all the cases together.
  EXPECT_TRUE(alertFailures.empty());
  EXPECT_TRUE(app.isActive());
}

TEST_F(AppBundleMoverTest, VersionsThatAreNoWholeNumbersShowNothing) {
  // Each pair is our version entry and theirs. Theirs fails in turn as a fraction, an empty text,
  // a number past the 64-bit range (20 digits, while the signed maximum 9223372036854775807 has
  // 19), a JSON number instead of a string, and a missing entry; the last pair lacks ours instead.
  for (const auto& [ours, theirs] : std::vector<std::pair<std::string, std::string>>{
           {R"("CFBundleVersion":"120")", R"("CFBundleVersion":"1.2")"},
           {R"("CFBundleVersion":"120")", R"("CFBundleVersion":"")"},
           {R"("CFBundleVersion":"120")", R"("CFBundleVersion":"99999999999999999999")"},
           {R"("CFBundleVersion":"120")", R"("CFBundleVersion":120)"},
           {R"("CFBundleVersion":"120")", R"("CFBundleName":"Velto")"},
           {R"("CFBundleName":"Velto")", R"("CFBundleVersion":"100")"}}) {
    useMainBundle(makeBundle(downloads / "Velto.app", "{" + ours + "}"));
    makeBundle(applications / "Velto.app", "{" + theirs + "}");
    const auto error = moverError([&] { present(); });
    ASSERT_TRUE(error) << theirs;
    EXPECT_EQ(error->errorCode(), 2) << theirs;  // failedDeterminingBundleVersions
  }
  // The versions are judged before the alert is built, so neither the user nor the delegate hears
  // of the failure.
  EXPECT_TRUE(alerts->shown().empty());
  EXPECT_TRUE(delegate->actions.empty());
}

TEST_F(AppBundleMoverTest, InsideTheApplicationsFolderNothingIsAskedButTheApplicationIsActivated) {
  useMainBundle(makeBundle(applications / "Velto.app"));
  const auto error = moverError([&] { present(); });
  ASSERT_TRUE(error);
  // Code 0 is alreadyLocatedInApplicationsFolder. It is thrown although nothing went wrong, which
  // is why the benign test exists: callers can tell it from a real failure.
  EXPECT_EQ(error->errorCode(), 0);
  EXPECT_TRUE(isBenignAppBundleMoverError(*error));
  EXPECT_TRUE(app.isActive());
  EXPECT_TRUE(alerts->shown().empty());

  // A copy under another folder name is not ours: asked to move.
  fs::remove_all(applications / "Velto.app");
  useMainBundle(makeBundle(downloads / "Velto.app", kInfo));
  // Build 100 would call for Replace if this copy were taken into account. The Move button shows
  // that the copy is looked up by our bundle's folder name.
  makeBundle(applications / "Velto Old.app", R"({"CFBundleVersion":"100"})");
  alerts->expect(kMessage, "Cancel");
  present();
  EXPECT_EQ(alerts->shown().back().buttons, (std::vector<std::string>{"Move", "Cancel"}));
}

// Follows one record through its life: stored on a ticked Cancel, effective until 30 days have
// passed, and tied to the build it was stored for.
TEST_F(AppBundleMoverTest, SuppressionLastsThirtyDaysForThisBuildOnly) {
  alerts->expect(kMessage, "Cancel", true);
  present();
  EXPECT_EQ(delegate->actions.back(), Action::cancel(true));
  const auto record = platform::foundation::UserDefaults::standard()->dictionaryForKey(AppBundleMover::kSuppressionKey);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size(), 2u);
  EXPECT_EQ(record->at(AppBundleMover::kSuppressionBundleVersionKey).as_string(), "120");
  // The time is stored as seconds since the epoch in a double, taken from the wall clock the mover
  // was given.
  EXPECT_EQ(record->at(AppBundleMover::kSuppressionTimeIntervalKey).as_double(),
            std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count());

  // Thirty days are 30 x 86,400 = 2,592,000 s, so this is the last whole second in which the alert
  // stays away. Code 1 is suppressedByUser.
  clock.advance(std::chrono::seconds(2'591'999));
  auto error = moverError([&] { present(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCode(), 1);
  EXPECT_TRUE(isBenignAppBundleMoverError(*error));

  // Another build is asked at once.
  useMainBundle(makeBundle(downloads / "Velto.app", R"({"CFBundleDisplayName":"Velto","CFBundleVersion":"121"})"));
  // Cancelled without the box, so the record for build 120 stays as it was and still governs the
  // next step.
  alerts->expect(kMessage, "Cancel");
  present();

  useMainBundle(makeBundle(downloads / "Velto.app", kInfo));
  clock.advance(std::chrono::seconds(1));  // 2,592,000 s after
  alerts->expect(kMessage, "Cancel");
  present();
  // The first alert, the one for build 121 and the one after expiry; the suppressed call added
  // none.
  EXPECT_EQ(alerts->shown().size(), 3u);

  // A clock set back counts as within; a record of the wrong types as none.
  clock.setWallTime(clock.wallNow() - std::chrono::hours(24 * 365));
  // The elapsed time is negative now, hence below 30 days, and the record, which outlived its
  // expiry, takes effect again.
  EXPECT_TRUE(moverError([&] { present(); }));
  auto defaults = platform::foundation::UserDefaults::standard();
  // The first record has its time as a string; the second has a numeric time but no build. Each
  // leads to a new alert, so both entries must be present and of the right type.
  for (const char* text :
       {R"({"AppBundleMoverAlertSuppressionTimeInterval":"1","AppBundleMoverAlertSuppressionBundleVersion":"120"})",
        R"({"AppBundleMoverAlertSuppressionTimeInterval":1e12})"}) {
    defaults->setDictionary(AppBundleMover::kSuppressionKey, boost::json::parse(text).as_object());
    alerts->expect(kMessage, "Cancel");
    present();
  }
  EXPECT_TRUE(alertFailures.empty());
}

TEST_F(AppBundleMoverTest, ABuildWithoutVersionStoresUnknownAndIsAskedAgain) {
  useMainBundle(makeBundle(downloads / "Velto.app", R"({"CFBundleDisplayName":"Velto"})"));
  alerts->expect(kMessage, "Cancel", true);
  present();
  // The record is written even without a build, under the placeholder "Unknown". The second
  // present() still shows the alert, so the placeholder does not match a bundle that lacks a
  // version.
  EXPECT_EQ(platform::foundation::UserDefaults::standard()
                ->dictionaryForKey(AppBundleMover::kSuppressionKey)
                ->at(AppBundleMover::kSuppressionBundleVersionKey)
                .as_string(),
            "Unknown");
  alerts->expect(kMessage, "Cancel");
  present();
  EXPECT_TRUE(alertFailures.empty());

  // Cancel where the box is hidden stores nothing.
  platform::foundation::UserDefaults::standard()->removeObjectForKey(AppBundleMover::kSuppressionKey);
  makeBundle(applications / "Velto.app", R"({"CFBundleVersion":"130"})");
  useMainBundle(makeBundle(downloads / "Velto.app", kInfo));
  // The scripted answer claims a ticked box, but a copy with build 130 brings up the Launch alert,
  // which hides it. The tick is dropped: the action is cancel(false) and no record appears.
  alerts->expect(kMessage, "Cancel", true);
  present();
  EXPECT_EQ(delegate->actions.back(), Action::cancel(false));
  EXPECT_FALSE(platform::foundation::UserDefaults::standard()->dictionaryForKey(AppBundleMover::kSuppressionKey));
}

TEST_F(AppBundleMoverTest, MoveMovesAndRelaunchesAfterTheDelegateHeard) {
  alerts->expect(kMessage, "Move");
  present();
  EXPECT_EQ(delegate->actions, std::vector<Action>{Action::moveReplace()});
  // The delegate is told while the bundle still lies in Downloads, so it can act before the move
  // and before the process is asked to end.
  EXPECT_EQ(delegate->statesWhenHeard, std::vector<std::string>{"here"});
  EXPECT_EQ(state(), "gone moved terminated");
  EXPECT_EQ(relaunchArguments().back(), (applications / "Velto.app").native());
}

TEST_F(AppBundleMoverTest, ReplaceRemovesTheOlderCopyFirst) {
  makeBundle(applications / "Velto.app", R"({"CFBundleVersion":"100"})");
  // A file the new bundle lacks. Had the move merged the two folders, it would survive next to the
  // new contents.
  writeFile(applications / "Velto.app/stale", "x");
  alerts->expect(kMessage, "Replace");
  present();
  EXPECT_EQ(delegate->statesWhenHeard, std::vector<std::string>{"here"});
  EXPECT_EQ(state(), "gone moved terminated");
  EXPECT_FALSE(fs::exists(applications / "Velto.app/stale"));
}

TEST_F(AppBundleMoverTest, LaunchOpensTheCopyThereAndMovesNothing) {
  makeBundle(applications / "Velto.app", R"({"CFBundleVersion":"130"})");
  alerts->expect(kMessage, "Launch");
  present();
  EXPECT_EQ(delegate->actions, std::vector<Action>{Action::launchExistingVersionInApplicationsFolder()});
  EXPECT_EQ(delegate->statesWhenHeard, std::vector<std::string>{"here"});
  EXPECT_EQ(relaunchArguments().back(), (applications / "Velto.app").native());
  // One exit with status 0: the running copy ends so that the waiter can open the other one.
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(fs::exists(downloads / "Velto.app"));
}

// Answers with the first button after running something.
class ActingResponder : public platform::appkit::AlertResponder {
 public:
  // The action runs while the alert is being answered, when the mover has already chosen which
  // alert to show but has not yet acted on the answer. That lets a test change the folders in
  // between.
  ActingResponder(std::function<void()> act, platform::appkit::ModalResponse response)
      : act_(std::move(act)), response_(response) {}
  platform::appkit::AlertAnswer answer(const platform::appkit::Alert&, const platform::appkit::Window*) override {
    act_();
    return {response_, false};
  }

 private:
  std::function<void()> act_;
  platform::appkit::ModalResponse response_;
};

TEST_F(AppBundleMoverTest, TheCopyVanishingOrAnAnswerBeyondTheButtonsFails) {
  makeBundle(applications / "Velto.app", R"({"CFBundleVersion":"130"})");
  {
    // The inner block ends this responder's scope before the next one is installed.
    platform::appkit::ScopedAlertResponder scope(std::make_shared<ActingResponder>(
        [&] { fs::remove_all(applications / "Velto.app"); }, platform::appkit::alertFirstButtonReturn));
    const auto error = moverError([&] { present(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), 3);
    // The delegate hears of the choice before the copy is looked up again, so it is told even
    // though the launch then fails with code 3.
    EXPECT_EQ(delegate->actions, std::vector<Action>{Action::launchExistingVersionInApplicationsFolder()});
  }
  // The copy is gone by now, so this alert offers Move and Cancel. An answer for a third button
  // fits neither and becomes an error instead of being taken for one of them.
  platform::appkit::ScopedAlertResponder scope(
      std::make_shared<ActingResponder>([] {}, platform::appkit::alertThirdButtonReturn));
  const auto error = moverError([&] { present(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorMessage(), "Encountered unexpected alert configuration.");
  EXPECT_FALSE(isBenignAppBundleMoverError(*error));
  EXPECT_TRUE(exits.empty());
}

TEST_F(AppBundleMoverTest, AFolderThatCannotBeWrittenAsksThroughThePromptAndItsDismissalIsBenign) {
  fs::create_directories(applications);
  // Replaces the real test, whose result would depend on the user running the tests: root can
  // write to nearly any folder.
  BundleExtensions::setWritableTestForTesting([](const fs::path&) { return false; });
  runner->expect(ScriptedPrivilegedRunner::dismissed());
  alerts->expect(kMessage, "Move");
  // moverError would not do here: the dismissal arrives as a MoveError, and
  // std::current_exception() needs a handler that is still running.
  try {
    present();
    ADD_FAILURE() << "moved";
  } catch (const std::exception& error) {
    EXPECT_TRUE(isBenignAppBundleMoverError(error));
    EXPECT_TRUE(isBenignAppBundleMoverError(std::current_exception()));
    EXPECT_STREQ(error.what(), "User canceled permissions dialog.");
  }
  EXPECT_EQ(runner->calls().at(0).prompt, "Velto wants to be moved to the Applications folder.");
  // Neither moved nor terminated: the error left before the relaunch.
  EXPECT_EQ(state(), "here");
}

TEST_F(AppBundleMoverTest, WithoutANameTheDefaultNameIsShown) {
  useMainBundle(makeBundle(downloads / "Velto.app", R"({"CFBundleVersion":"120"})"));
  alerts->expect("Move velto to the Applications Folder?", "Cancel");
  present();
  EXPECT_EQ(alerts->shown().back().informativeText,
            "velto needs to be in the Applications folder to receive updates and install the velto Camera.");
}

TEST_F(AppBundleMoverTest, ARealRunAnswersCancelAndMovesNothing) {
  // Takes the place of the scripted responder until the test ends, so no answers have to be
  // queued.
  platform::appkit::ScopedAlertResponder scope(std::make_shared<platform::appkit::LoggingAlertResponder>());
  for (const char* theirs : {"", "100", "130"}) {
    fs::remove_all(applications);
    if (*theirs) makeBundle(applications / "Velto.app", std::string(R"({"CFBundleVersion":")") + theirs + "\"}");
    // Capturing has to be closed by GetCapturedStderr before it can start again, so the pair
    // encloses one present() per round.
    testing::internal::CaptureStderr();
    present();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("-> \"Cancel\""), std::string::npos) << log;
    EXPECT_EQ(delegate->actions.back(), Action::cancel(false));
    EXPECT_EQ(state(), "here");
  }
}

TEST_F(AppBundleMoverTest, TheActionsDescribeThemselves) {
  EXPECT_EQ(Action::cancel(false).description(), "Cancel");
  EXPECT_EQ(Action::cancel(true).description(), "Cancel with suppression");
  EXPECT_EQ(Action::moveReplace().description(), "Move or replace");
  EXPECT_EQ(Action::launchExistingVersionInApplicationsFolder().description(),
            "Launch existing version in Applications folder");
  // A move that failed for another reason than the user's dismissal is not benign, nor is an
  // unrelated exception or an empty exception pointer.
  EXPECT_FALSE(
      isBenignAppBundleMoverError(BundleExtensions::MoveError(BundleExtensions::MoveError::directoryNotEmpty{})));
  EXPECT_FALSE(isBenignAppBundleMoverError(std::runtime_error("x")));
  EXPECT_FALSE(isBenignAppBundleMoverError(std::exception_ptr()));
}

}  // namespace
