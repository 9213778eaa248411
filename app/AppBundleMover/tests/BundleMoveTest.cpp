/*
 * Carries out bundle moves on real folders and checks the resulting tree, the errors, the
 * quarantine mark and the relaunch. The privileged road goes through a scripted runner that either
 * executes the script with the test's own rights or returns a prepared failure, and records the
 * calls, so tests can also show that no prompt came up. Expected answers must be queued before the
 * move that uses them. Further tests apply the extended attribute functions to real files and run
 * the relaunch waiter against forked child processes.
 */
#include "app/AppBundleMover/tests/MoverFixture.h"

#include "app/AppBundleMover/AppBundleMover.h"
#include "app/AppBundleMover/XAttr.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <set>

namespace {

using BundleExtensions::MoveError;
using platform::foundation::testing::ScriptedPrivilegedRunner;
using URLExtensions::XAttr::kQuarantineAttributeName;

// Hands back a copy of the thrown E, or nothing when f returns normally. Exceptions of other types
// are not caught, so a wrong error type fails the test by itself.
template <class E, class F>
std::optional<E> errorOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  return std::nullopt;
}

// Names a shell would read as something else: each becomes part of the source folder, the
// destination folder and the bundle's own name.
const std::vector<std::string> kHostileNames = {
    "with space",    "it's",       "say \"hi\"", "back\\slash", "$(touch pwned)",
    "`touch pwned`", "semi;colon", "new\nline",  "-rf",         "--",
    "&>x",           "*"};

enum class Road { plain, privileged };

class BundleMoveTest : public MoverFixture {
 protected:
  void SetUp() override {
    MoverFixture::SetUp();
    // Whatever an injected command writes would land here and show in the snapshots.
    previousDirectory = fs::current_path();
    fs::create_directories(root);
    fs::current_path(root);
  }
  void TearDown() override {
    // The working directory is restored before the base class tears down, the reverse of SetUp, so
    // the process no longer stands in a folder below home.
    fs::current_path(previousDirectory);
    MoverFixture::TearDown();
  }

  fs::path move(Road road, const fs::path& bundle, const fs::path& folder) {
    const platform::foundation::Bundle b(bundle);
    if (road == Road::plain) return BundleExtensions::moveToFolder(b, folder);
    // The runner really executes the script, so both roads change the folders and can be held to
    // the same expected tree.
    runner->expect(ScriptedPrivilegedRunner::RunUnprivileged{});
    return BundleExtensions::moveToFolderAskingForPermission(b, folder);
  }

  fs::path previousDirectory;
  fs::path root = home / "case";
};

// Builds the tree that should result from the one found before the move, then compares the whole
// of root. That way a stray file, a lost neighbour or a split path shows up wherever it happens.
// The 12 names, each with and without a copy at the destination, make 24 moves per road.
TEST_F(BundleMoveTest, UnderDashOnlyTheTwoBundlePathsChangeWhateverTheNamesHold) {
  // The outcome for such names depends on how the shell treats them, so the test insists on the
  // shell it makes its statement about.
  ASSERT_EQ(fs::read_symlink("/bin/sh").filename(), "dash");
  for (const Road road : {Road::plain, Road::privileged}) {
    for (const auto& name : kHostileNames) {
      for (const bool present : {false, true}) {
        SCOPED_TRACE(testing::Message() << (road == Road::plain ? "plain " : "privileged ") << name
                                        << (present ? " replacing" : " new"));
        // Emptied first, or the moved bundle and canaries of the previous round would count as
        // part of this one.
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry);
        const fs::path source = makeBundle(root / ("from " + name) / ("Velto " + name + ".app"));
        const fs::path folder = root / ("to " + name);
        const fs::path destination = folder / source.filename();
        // One witness in root, one beside the destination and one beside the source; they have to
        // come out unchanged.
        writeFile(root / "canary", "canary");
        writeFile(folder / "canary", "canary");
        writeFile(source.parent_path() / "canary", "canary");
        if (present) {
          makeBundle(destination, R"({"CFBundleVersion":"100"})");
          // Present only in the copy being replaced, so it must be missing afterwards.
          writeFile(destination / "old", "x");
        }

        // Starts from the tree as it is, takes out what belongs to either bundle, and then enters
        // the source's contents under the destination.
        auto expected = snapshot(root);
        for (auto it = expected.begin(); it != expected.end();) {
          const fs::path entry = root / it->first;
          // The added "/" confines the prefix test to entries inside the bundle; a sibling whose
          // name merely begins with the bundle's name stays in the expectation.
          const bool inSource = entry == source || entry.native().starts_with(source.native() + "/");
          const bool inDestination = entry == destination || entry.native().starts_with(destination.native() + "/");
          // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
          it = inSource || inDestination ? expected.erase(it) : std::next(it);
        }
        for (const auto& [entry, contents] : snapshot(source))
          expected[fs::relative(destination / entry, root).native()] = contents;
        // The bundle folder's own entry is put in apart from its contents, which the loop above
        // entered.
        expected[fs::relative(destination, root).native()] = "<dir>";

        EXPECT_EQ(move(road, source, folder), destination);
        EXPECT_EQ(snapshot(root), expected);
      }
    }
  }
  // The privileged road passed the paths as arguments, never in the script's text.
  const auto calls = runner->calls();
  ASSERT_FALSE(calls.empty());
  for (const auto& call : calls) {
    // The shell, "-c", the script, "sh" as the script's $0, and then the two paths as $1 and $2.
    ASSERT_EQ(call.arguments.size(), 6u);
    EXPECT_EQ(call.arguments[0], "/bin/sh");
    EXPECT_EQ(call.arguments[1], "-c");
    EXPECT_EQ(call.arguments[2], BundleExtensions::kMoveBundleScript);
    EXPECT_EQ(call.arguments[3], "sh");
  }
}

// A folder entry that nobody can remove: immutable for root, in an unwritable folder otherwise.
// Undone by the destructor; `made` is false where neither can be had.
struct UndeletableEntry {
  explicit UndeletableEntry(const fs::path& folder) : folder(folder) {
    writeFile(folder / "keep/file", "x");
    // Deleting a file needs write permission on the folder holding it, so taking that from "keep"
    // is enough for an ordinary user. Root is not bound by permissions and needs the immutable
    // flag.
    if (::geteuid() != 0) {
      fs::permissions(folder / "keep", fs::perms::owner_read | fs::perms::owner_exec);
      made = true;
      return;
    }
    fd = ::open((folder / "keep/file").c_str(), O_RDONLY);
    int flags = 0;
    // The flags are read before they are written so that the others keep their values. Where the
    // file system or the process may not set the flag, made stays false and the test is skipped.
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      made = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  ~UndeletableEntry() {
    // An open descriptor means that the flag road was taken. The flag has to be cleared before
    // anything can delete the file; the permission road is undone further down.
    if (fd >= 0) {
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      ::close(fd);
    } else if (made) {
      fs::permissions(folder / "keep", fs::perms::owner_all);
    }
  }
  fs::path folder;
  // Stays -1 on the permission road, which is how the destructor tells the two apart.
  int fd = -1;
  bool made = false;
};

TEST_F(BundleMoveTest, ALeftoverDestinationStopsEitherMoveAndNothingGoesIntoIt) {
  const fs::path source = makeBundle(home / "Downloads/Velto.app");
  const fs::path destination = makeBundle(applications / "Velto.app", R"({"CFBundleVersion":"100"})");
  // Made after the destination, which it needs, and undone when the test ends, so later cleaning
  // can remove the folder.
  UndeletableEntry leftover(destination);
  if (!leftover.made) GTEST_SKIP() << "no entry can be made undeletable here";

  runner->expect(ScriptedPrivilegedRunner::RunUnprivileged{});
  const auto privileged = errorOf<MoveError>(
      [&] { BundleExtensions::moveToFolderAskingForPermission(platform::foundation::Bundle(source), applications); });
  ASSERT_TRUE(privileged);
  EXPECT_EQ(privileged->errorCode(), 0);  // directoryNotEmpty
  EXPECT_TRUE(fs::exists(source / "Contents/Info.json"));
  // Moving a folder onto an existing one would put it inside as Velto.app/Velto.app. The check
  // shows that the move stopped once the old copy could not be cleared away.
  EXPECT_FALSE(fs::exists(destination / "Velto.app"));

  const auto plain = errorOf<fs::filesystem_error>(
      [&] { BundleExtensions::moveToFolder(platform::foundation::Bundle(source), applications); });
  ASSERT_TRUE(plain);
  // The precise code differs with the way the entry was protected, so the test only rules out the
  // one that would speak of a missing path.
  EXPECT_NE(plain->code(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(fs::exists(source / "Contents/Info.json"));
  EXPECT_FALSE(fs::exists(destination / "Velto.app"));
}

// Feeds the runner's possible answers in and reads the error texts that come out, then turns to
// arguments that are rejected before the runner is called.
TEST_F(BundleMoveTest, ThePrivilegedScriptsFailuresMapToTheirErrors) {
  const fs::path source = makeBundle(home / "Downloads/Velto.app");
  fs::create_directories(applications);
  const platform::foundation::Bundle bundle(source);
  using R = platform::foundation::PrivilegedRunner;
  // A failure without details becomes the "without error" case. With details the brief text comes
  // before the message, then the code: "brief, rm: no (-1)". Details that are all missing still
  // count as details: the texts become empty and the code becomes the largest signed 64-bit value,
  // 9223372036854775807.
  const struct {
    ScriptedPrivilegedRunner::Answer answer;
    std::string message;
  } cases[] = {
      {ScriptedPrivilegedRunner::dismissed(), "User canceled permissions dialog."},
      {ScriptedPrivilegedRunner::directoryNotEmpty(), "Directory is not empty."},
      {R::Failed{}, "Failed running AppleScript without error."},
      {ScriptedPrivilegedRunner::Unavailable{}, "Failed creating AppleScript."},
      {R::Failed{R::ErrorInfo{-1, "rm: no", "brief"}}, "Failed running AppleScript. brief, rm: no (-1)"},
      {R::Failed{R::ErrorInfo{std::nullopt, std::nullopt, std::nullopt}},
       "Failed running AppleScript. ,  (9223372036854775807)"},
  };
  for (const auto& c : cases) {
    runner->expect(c.answer);
    const auto error =
        errorOf<MoveError>([&] { BundleExtensions::moveToFolderAskingForPermission(bundle, applications); });
    ASSERT_TRUE(error) << c.message;
    EXPECT_EQ(error->errorMessage(), c.message);
  }
  // The source is still in place after the whole table, which is also what allows the rows to
  // share it.
  EXPECT_TRUE(fs::exists(source));

  // Refused before any prompt.
  const auto before = runner->calls().size();
  EXPECT_EQ(errorOf<MoveError>([&] {
              BundleExtensions::moveToFolderAskingForPermission(bundle, "relative/folder");
            })->errorMessage(),
            "URL provided is no directory file URL.");
  EXPECT_EQ(errorOf<MoveError>([&] {
              BundleExtensions::moveToFolderAskingForPermission(bundle, home / "missing");
            })->errorMessage(),
            "URL provided is no directory file URL.");
  // The extension is compared with its case: "Velto.APP" is a real bundle folder here and is
  // refused all the same.
  const fs::path notApp = makeBundle(home / "Downloads/Velto.APP");
  EXPECT_EQ(errorOf<MoveError>([&] {
              BundleExtensions::moveToFolderAskingForPermission(platform::foundation::Bundle(notApp), applications);
            })->errorMessage(),
            "Not deleting an app bundle.");
  EXPECT_EQ(runner->calls().size(), before);
}

// The display name wins over the bundle name, and without either the prompt says "This app".
TEST_F(BundleMoveTest, ThePromptNamesTheApplicationOrThisApp) {
  const fs::path source = makeBundle(home / "Downloads/Velto.app");
  fs::create_directories(applications);
  for (const auto& [info, prompt] : std::vector<std::pair<std::string, std::string>>{
           {R"({"CFBundleDisplayName":"Velto Beta","CFBundleName":"Velto"})",
            "Velto Beta wants to be moved to the Applications folder."},
           {R"({"CFBundleName":"Velto"})", "Velto wants to be moved to the Applications folder."},
           {R"({})", "This app wants to be moved to the Applications folder."}}) {
    // The names are written to another bundle than the one being moved, which shows that the
    // prompt speaks for the running application. The bundle is set anew each round so that the
    // changed file counts.
    writeFile(home / "Main.app/Contents/Info.json", info);
    useMainBundle(home / "Main.app");
    // A dismissal moves nothing, so the same source serves the next round.
    runner->expect(ScriptedPrivilegedRunner::dismissed());
    EXPECT_TRUE(errorOf<MoveError>([&] {
      BundleExtensions::moveToFolderAskingForPermission(platform::foundation::Bundle(source), applications);
    }));
    EXPECT_EQ(runner->calls().back().prompt, prompt);
  }
}

TEST_F(BundleMoveTest, QuarantineLeavesTheBundleFolderOnlyWhateverFollows) {
  const fs::path source = makeBundle(home / "Downloads/Velto.app");
  // Sets the mark and at the same time finds out whether the file system keeps such attributes at
  // all.
  if (!setAttribute(source, kQuarantineAttributeName))
    GTEST_SKIP() << "the file system of " << home << " keeps no user attributes";
  ASSERT_TRUE(setAttribute(source / "Contents/Info.json", kQuarantineAttributeName));
  fs::create_directories(applications);

  // The user dismisses the prompt: the mark is gone all the same, nothing moved.
  runner->expect(ScriptedPrivilegedRunner::dismissed());
  EXPECT_TRUE(errorOf<MoveError>(
      [&] { BundleExtensions::moveToFolderAskingForPermission(platform::foundation::Bundle(source), applications); }));
  // The mark is taken off before the prompt appears, so a dismissal does not bring it back.
  EXPECT_FALSE(hasAttribute(source, kQuarantineAttributeName));
  EXPECT_TRUE(hasAttribute(source / "Contents/Info.json", kQuarantineAttributeName));

  // Without a mark no removal is tried (it would fail with ENODATA); the plain move keeps the
  // inner file's mark.
  const fs::path moved = BundleExtensions::moveToFolder(platform::foundation::Bundle(source), applications);
  EXPECT_FALSE(hasAttribute(moved, kQuarantineAttributeName));
  // The removal touches the bundle folder alone; marks on files inside travel with them.
  EXPECT_TRUE(hasAttribute(moved / "Contents/Info.json", kQuarantineAttributeName));
}

TEST_F(BundleMoveTest, TheApplicationsFolderAndTheSameNamedBundleInIt) {
  makeBundle(applications / "Velto.app");
  const platform::foundation::Bundle downloaded(makeBundle(home / "Downloads/Velto.app"));
  // The Applications folder does not count as lying within itself; only something below it does.
  EXPECT_FALSE(BundleExtensions::locatedInApplicationsFolder(platform::foundation::Bundle(applications)));
  EXPECT_TRUE(BundleExtensions::locatedInApplicationsFolder(platform::foundation::Bundle(applications / "Velto.app")));
  EXPECT_FALSE(BundleExtensions::locatedInApplicationsFolder(downloaded));
  // The copy is found by the folder name of the bundle asked about: the downloaded Velto.app finds
  // its namesake, while Other.app has none there and yields nothing.
  ASSERT_TRUE(BundleExtensions::appBundleInApplicationsFolder(downloaded));
  EXPECT_EQ(BundleExtensions::appBundleInApplicationsFolder(downloaded)->bundleURL(), applications / "Velto.app");
  EXPECT_FALSE(BundleExtensions::appBundleInApplicationsFolder(
      platform::foundation::Bundle(makeBundle(home / "Downloads/Other.app"))));
}

TEST_F(BundleMoveTest, RelaunchingAfterTheMoveTakesThePrivilegedRoadOnlyForAFolderItCannotWrite) {
  useMainBundle(makeBundle(home / "Downloads/Velto.app"));
  // Forces the privileged road whatever rights the test process has; the runner still executes the
  // script with those rights.
  BundleExtensions::setWritableTestForTesting([](const fs::path&) { return false; });
  runner->expect(ScriptedPrivilegedRunner::RunUnprivileged{});
  platform::appkit::Application& app = platform::appkit::Application::shared();
  relaunchAfterMovingToApplicationsFolder(app);  // creates the missing folder
  EXPECT_EQ(runner->calls().size(), 1u);
  EXPECT_TRUE(fs::exists(applications / "Velto.app/Contents/Info.json"));
  const auto arguments = relaunchArguments();
  // The list begins after the shell itself: "-c", the script, the script's $0, then the pid as $1
  // and the bundle as $2. The pid is this process's own, since the waiter has to outlast it.
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], "-c");
  EXPECT_EQ(arguments[1], kRelaunchWaiterScript);
  EXPECT_EQ(arguments[3], std::to_string(::getpid()));
  EXPECT_EQ(arguments[4], (applications / "Velto.app").native());
  EXPECT_EQ(exits, std::vector<int>{0});

  // A failing plain move does not fall back.
  useMainBundle(makeBundle(home / "Downloads2/Velto.app"));
  // With the folder reported as writable the plain road is taken and fails on the missing folder.
  // The counts below stay at one call and one exit: no prompt follows, and the application keeps
  // running.
  BundleExtensions::setWritableTestForTesting([](const fs::path&) { return true; });
  EXPECT_THROW(relaunchMovedToFolder(app, home / "missing"), fs::filesystem_error);
  EXPECT_EQ(runner->calls().size(), 1u);
  EXPECT_EQ(exits.size(), 1u);
  EXPECT_TRUE(fs::exists(home / "Downloads2/Velto.app"));
}

TEST_F(BundleMoveTest, TheErrorTextsInOneTable) {
  const struct {
    // Held by reference because the rows are of different classes and a copy as the base would
    // lose the derived part. Brace initialization keeps the temporaries alive as long as the
    // table.
    const Common::BaseError& error;
    std::string domain;
    int code;
    std::string message;
  } cases[] = {
      {MoveError(MoveError::directoryNotEmpty{}), "NSBundle", 0, "Directory is not empty."},
      {MoveError(MoveError::failedCreatingAppleScript{}), "NSBundle", 1, "Failed creating AppleScript."},
      {MoveError(MoveError::failedRetrievingApplicationsFolderURL{}), "NSBundle", 2,
       "Failed retrieving applications folder URL."},
      {MoveError(MoveError::failedRunningAppleScript{-1, "message", "brief"}), "NSBundle", 3,
       "Failed running AppleScript. brief, message (-1)"},
      {MoveError(MoveError::failedRunningAppleScriptWithoutError{}), "NSBundle", 4,
       "Failed running AppleScript without error."},
      {MoveError(MoveError::notDeletingAnAppBundle{}), "NSBundle", 5, "Not deleting an app bundle."},
      {MoveError(MoveError::urlProvidedIsNoDirectoryFileURL{}), "NSBundle", 6,
       "URL provided is no directory file URL."},
      {MoveError(MoveError::userCanceled{}), "NSBundle", 7, "User canceled permissions dialog."},
      {ApplicationMoveError(), "MoveError", 0, "Failed retrieving Applications folder URL."},
      {URLExtensions::XAttr::Error(URLExtensions::XAttr::Error::noFileURL{"https://x/y"}), "Error", 0,
       "Not a file URL: https://x/y"},
      {URLExtensions::XAttr::Error(URLExtensions::XAttr::Error::failedCreatingPath{}), "Error", 1,
       "Failed to create a path value."},
      {URLExtensions::XAttr::Error(URLExtensions::XAttr::Error::failedCreatingName{}), "Error", 2,
       "Failed to create a name value."},
      {URLExtensions::XAttr::Error(URLExtensions::XAttr::Error::failedWithErrno{61, "No data available"}), "Error", 3,
       "Failed with: No data available (61)"},
      {AppBundleMover::Error(AppBundleMover::Error::alreadyLocatedInApplicationsFolder{}), "Error", 0,
       "App bundle is already located in Applications folder."},
      {AppBundleMover::Error(AppBundleMover::Error::suppressedByUser{}), "Error", 1,
       "App bundle mover has been suppressed by the user for the current version."},
      {AppBundleMover::Error(AppBundleMover::Error::failedDeterminingBundleVersions{}), "Error", 2,
       "Failed determining bundle versions."},
      {AppBundleMover::Error(AppBundleMover::Error::failedRetrievingBundleInApplicationsFolder{}), "Error", 3,
       "Failed retrieving bundle in Applications folder."},
      {AppBundleMover::Error(AppBundleMover::Error::unexpectedAlertButton{7}), "Error", 4,
       "Encountered unexpected alert button: 7"},
      {AppBundleMover::Error(AppBundleMover::Error::unexpectedAlertConfiguration{}), "Error", 5,
       "Encountered unexpected alert configuration."},
  };
  // Two of the classes share the domain "Error" and overlapping codes: code 0 is noFileURL in one
  // and alreadyLocatedInApplicationsFolder in the other, so domain and code alone do not identify
  // an error.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.errorDomain(), c.domain) << c.message;
    EXPECT_EQ(c.error.errorCode(), c.code) << c.message;
    EXPECT_EQ(c.error.errorMessage(), c.message);
    // what() carries the same text, so code that knows nothing but std::exception reports it too.
    EXPECT_STREQ(c.error.what(), c.message.c_str());
  }
}

class XAttrTest : public MoverFixture {};

TEST_F(XAttrTest, AttributesOfAFileAndTheFailuresOfTheCalls) {
  const fs::path file = home / "a b.txt";
  writeFile(file, "x");
  // Doubles as the test for attribute support; the attribute stays on the file as a neighbour that
  // the later removal must leave alone.
  if (!setAttribute(file, "user.velto.probe"))
    GTEST_SKIP() << "the file system of " << home << " keeps no user attributes";
  using URLExtensions::XAttr::Error;
  // Gives -1 when nothing is thrown, a value that matches none of the codes 0 to 3.
  const auto code = [](auto&& f) {
    const auto error = errorOf<Error>(f);
    return error ? error->errorCode() : -1;
  };

  EXPECT_FALSE(URLExtensions::hasXAttr(file, kQuarantineAttributeName));
  // Asking about a missing attribute is fine, removing it is an error: the call fails with
  // ENODATA, which is 61 on Linux.
  const auto missing = errorOf<Error>([&] { URLExtensions::removeXAttr(file, kQuarantineAttributeName); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->errorMessage(), "Failed with: No data available (61)");
  EXPECT_EQ(std::get<Error::failedWithErrno>(missing->errorCase()).code, 61);

  ASSERT_TRUE(setAttribute(file, kQuarantineAttributeName));
  // The file is called "a b.txt"; finding it through "a%20b.txt" shows that the URL's path is
  // decoded before use.
  const auto url = platform::foundation::Url::parse("file://" + home.native() + "/a%20b.txt");
  ASSERT_TRUE(url);
  EXPECT_TRUE(URLExtensions::hasXAttr(*url, kQuarantineAttributeName));
  URLExtensions::removeXAttr(*url, kQuarantineAttributeName);
  EXPECT_FALSE(URLExtensions::hasXAttr(file, kQuarantineAttributeName));
  // Only the named attribute was removed.
  EXPECT_TRUE(URLExtensions::hasXAttr(file, "user.velto.probe"));

  // The bare name is refused by Linux (no namespace): an error, not a silent false.
  EXPECT_EQ(code([&] { URLExtensions::hasXAttr(file, "com.apple.quarantine"); }), 3);
  // The item itself is missing, which is an error and not the answer "no attribute".
  EXPECT_EQ(code([&] { URLExtensions::hasXAttr(home / "missing", kQuarantineAttributeName); }), 3);
  EXPECT_EQ(code([&] { URLExtensions::hasXAttr(*platform::foundation::Url::parse("https://x/y"), "user.x"); }), 0);
  // The lengths are given explicitly because a string built from the literal alone would end at
  // the NUL: "a" instead of 3 characters here, "user." instead of 7 in the next line.
  EXPECT_EQ(code([&] { URLExtensions::hasXAttr(fs::path(std::string("a\0b", 3)), "user.x"); }), 1);
  EXPECT_EQ(code([&] { URLExtensions::removeXAttr(file, std::string("user.\0x", 7)); }), 2);
}

TEST_F(XAttrTest, AFileSystemWithoutUserAttributesReadsAsNoneWithOneLine) {
  // The proc file system keeps no "user." attributes, so a real call takes the branch that logs
  // and answers false.
  EXPECT_FALSE(URLExtensions::hasXAttr(fs::path("/proc/self/status"), kQuarantineAttributeName));
  const auto lines = fileMessages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("keeps no user attributes"), std::string::npos) << lines[0];
}

// The waiter, with a real child standing for the application and the bundle's executable a stub
// that records its path and whether the child still existed.
TEST_F(BundleMoveTest, TheWaiterOpensExactlyThatBundleOnlyAfterTheChildHasEnded) {
  // The pipe holds the child in place: it reads until the write end is closed, so the test decides
  // when the child ends.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child gives up its own copy of the write end. Otherwise its read would wait on itself and
  // the end of input would not come.
  if (child == 0) {
    ::close(gate[1]);
    char c;
    while (::read(gate[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(gate[0]);

  const fs::path bundle = home / "Apps $(x) 'q'/Velto \"d\" `y`.app";
  const fs::path record = home / "opened";
  // The stub writes to a temporary name and renames it, so once the record exists it is complete.
  // Its two words are the path it was started by and whether the child was alive.
  writeScript(bundle / "Contents/MacOS/Velto", "if kill -0 " + std::to_string(child) +
                                                   " 2>/dev/null; then state=alive; else state=gone; fi\n" +
                                                   "printf '%s %s' \"$0\" \"$state\" > '" + record.native() +
                                                   ".tmp'\nmv '" + record.native() + ".tmp' '" + record.native() + "'");

  // An empty path brings back /bin/sh, so the waiter's script really runs here.
  setRelaunchShellForTesting({});
  const pid_t waiter = launchAppWhenProcessEnds(child, bundle);

  // The waiter has seen the child alive twice (two of its sleeps) and opened nothing.
  std::set<pid_t> sleeps;
  // The waiter starts a new sleep after each test that finds the child alive, so two different
  // sleep pids prove two such tests. At most 1000 rounds with pauses of 10 ms, some ten seconds,
  // are spent on looking.
  for (int i = 0; i < 1000 && sleeps.size() < 2; ++i) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string stat = readFile(entry.path() / "stat");
      // A stat line reads like "123 (sleep) S 45 ...". The name in parentheses may itself hold a
      // parenthesis, so the last one is searched for.
      const auto close = stat.rfind(')');
      if (close == std::string::npos || stat.find("(sleep)") == std::string::npos) continue;
      // Skips the parenthesis and the space after it, leaving "S 45 ...": first the state, then
      // the parent's pid, which has to be the waiter's.
      std::istringstream rest(stat.substr(close + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      if (parent == waiter) sleeps.insert(std::stoi(entry.path().filename()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(sleeps.size(), 2u);
  EXPECT_FALSE(fs::exists(record));

  ::close(gate[1]);
  int status = 0;
  // Reaping the child is part of ending it: until then it remains as a zombie, kill -0 still
  // succeeds, and the waiter would go on sleeping.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(waitForFile(record));
  // The whole path arrives as one word despite its spaces, quotes, "$(x)" and backticks, and the
  // child was gone when the stub ran.
  EXPECT_EQ(readFile(record), (bundle / "Contents/MacOS/Velto").native() + " gone");
}

TEST_F(BundleMoveTest, TerminateAndLaunchStartsTheWaiterForThisProcessThenTerminates) {
  const fs::path bundle = home / "Velto.app";
  const fs::path record = home / "opened";
  writeScript(bundle / "Contents/MacOS/Velto", "printf '%s' \"$0\" > '" + record.native() + ".tmp'\nmv '" +
                                                   record.native() + ".tmp' '" + record.native() + "'");
  setRelaunchShellForTesting({});
  // In this style the statement runs in a child forked right here, which shares the folders and
  // the script set up above; the other style would start the test anew in a fresh process.
  GTEST_FLAG_SET(death_test_style, "fast");
  // In a child of this process: the waiter waits for the child, which terminates.
  EXPECT_EXIT(
      {
        platform::appkit::Application::setExitHandler([](int status) { ::_exit(status); });
        terminateAndLaunchApp(platform::appkit::Application::shared(), bundle);
        ::_exit(3);  // terminate returned without ending the process
      },
      ::testing::ExitedWithCode(0), "");
  // The record appears only after the child has exited, so the test waits for it instead of
  // looking once.
  ASSERT_TRUE(waitForFile(record));
  EXPECT_EQ(readFile(record), (bundle / "Contents/MacOS/Velto").native());
}

}  // namespace
