/*
 * Checks the update driver from its log texts up to whole update cycles, with a fake clock,
 * scripted alert answers and servers on the loopback address. The first fixture hands the driver a
 * feed address that a test can change at will, and the tests then either call the driver's
 * callbacks directly or start a check, wait on a promise for the cycle to end and read the log.
 * The second fixture adds an installed bundle, a signed archive of a newer build and HTTPS routes.
 * Its tests judge a cycle by the bundle left on disk, the requests made and the relaunch recorded.
 */
#include "app/Updater/Updater.h"

#include <crypto++/base64.h>
#include <crypto++/filters.h>
#include <crypto++/osrng.h>
#include <crypto++/xed25519.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/Configuration/Configuration.h"
#include "app/Configuration/UpdateFeed.h"
#include "app/Logger/tests/LoggerFixture.h"
#include "app/Updater/ConfigurationFeedAddress.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Promise.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/testing/LoopbackServer.h"
#include "platform/zip/ZipArchive.h"

namespace {

namespace fs = std::filesystem;
namespace updater = platform::updater;
using platform::foundation::QueryItem;
using platform::foundation::Url;
using platform::foundation::testing::LoopbackServer;
using platform::foundation::testing::SilentServer;
using platform::foundation::testing::TestCertificate;

// The feed address a test gives: a base (or none) and items, counting the reads.
class FixedFeedAddress : public Updater::FeedAddress {
 public:
  // Empty until a test sets it, and a check made in that state ends with an error instead of a
  // request.
  std::optional<Url> base;
  std::vector<QueryItem> items;
  // Counts reads of the base only; reading the items leaves it alone. A check that stops for want
  // of a base is therefore still counted once.
  int reads = 0;
  std::optional<Url> updatesBaseURL() override {
    ++reads;
    return base;
  }
  std::vector<QueryItem> updateFeedQueryItems() override { return items; }
};

// The driver, with a promise kept at the end of each cycle.
class ObservedUpdater : public Updater {
 public:
  using Updater::Updater;
  // Holds one cycle only. waitForTheCycle puts a new promise here afterwards, so the same driver
  // can be awaited again.
  platform::concurrency::Promise<void> finished;
  // The base class runs first, so its own handling of the cycle's end, including its log line, is
  // done before a waiting test goes on.
  void didFinishUpdateCycle(updater::Updater& u, updater::UpdateCheck check, const std::exception* error) override {
    Updater::didFinishUpdateCycle(u, check, error);
    finished.resolve();
  }
};

class UpdaterTest : public LoggerFixture {
 protected:
  // The base fixture goes first because the logger installed on the next line comes from it.
  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    platform::appkit::AlertResponder::setCurrent(alerts);
  }
  // The driver goes first, and the loop then runs what is still queued while the alert responder
  // and logger are still in place. Only after that are the two globals cleared.
  void TearDown() override {
    driver.reset();
    loop().runUntilIdle();
    platform::appkit::AlertResponder::setCurrent(nullptr);
    setLoggerForTesting(nullptr);
  }

  static platform::concurrency::MainLoop& loop() { return platform::concurrency::MainLoop::main(); }

  // The driver shares the feed object with the test, so changing feed later changes what an
  // existing driver reads. Its time is the fixture's clock, which moves only when a test advances
  // it.
  std::unique_ptr<ObservedUpdater> makeDriver(updater::Configuration framework = {}) {
    Updater::Options options;
    options.feedAddress = feed;
    options.framework = std::move(framework);
    options.clock = &clock;
    return std::make_unique<ObservedUpdater>(std::move(options));
  }

  // The log's messages without their place.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& line : fileMessages()) {
      // Skips two bracketed parts: the inner find gives the first "] ", and the outer one starts
      // just past it. If there is no "] " at all, npos + 2 wraps round to 1, the second search
      // fails too and the line is kept whole.
      const auto at = line.find("] ", line.find("] ") + 2);
      out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
  }
  // Matches part of a message, so a test can give just the fixed words of a line whose end varies.
  bool logged(const std::string& text) {
    for (const auto& m : messages())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> linesAt(const std::string& level) {
    std::vector<std::string> out;
    // With position 0, rfind can match only at the very start, so a level named later in a line
    // does not count.
    for (const auto& line : fileMessages())
      if (line.rfind("[" + level + "]", 0) == 0) out.push_back(line);
    return out;
  }

  // Runs the main loop until the cycle's end is reported, then settles so that the log can be
  // read. A test must start a check, or move the clock to one, before calling this.
  void waitForTheCycle(ObservedUpdater& d) {
    platform::concurrency::runBlocking(loop().executor(), d.finished.wait());
    // Without a new promise, a second wait on this driver would find the one already kept by the
    // cycle just ended.
    d.finished = {};
    settle();
  }

  std::shared_ptr<FixedFeedAddress> feed = std::make_shared<FixedFeedAddress>();
  // A failure reported by the script becomes a test failure here, without stopping the test.
  std::shared_ptr<platform::appkit::ScriptedAlertResponder> alerts =
      std::make_shared<platform::appkit::ScriptedAlertResponder>(
          [](const std::string& failure) { ADD_FAILURE() << failure; });
  std::unique_ptr<ObservedUpdater> driver;
};

// Only the title and text vary, since they are what the log descriptions show. The other fields
// are fixed fillers.
updater::AppcastItem item(std::optional<std::string> title, std::optional<std::string> text) {
  return updater::AppcastItem{std::move(title), std::move(text), "2", "2.0", *Url::parse("https://x/a.zip"), 1, ""};
}

// Calls the text functions and the callbacks directly, so no feed or check is needed to reach each
// text.
TEST_F(UpdaterTest, TheDriversTexts) {
  using State = updater::UserUpdateState;
  using Stage = updater::UserUpdateStage;
  const auto a = item("A", "one");
  const auto b = item("B", "two");
  const auto c = item("C", "three");
  // Neither title nor text, which must read "Unknown: Unknown" rather than leave gaps.
  const auto bare = item(std::nullopt, std::nullopt);
  struct Case {
    std::string got;
    std::string expected;
  };
  // A list names at most three items: three are written out in full, and a fourth turns into ",
  // ...". An empty list still keeps its "Items: " heading.
  const std::vector<Case> cases = {
      {Updater::logDescription(updater::Appcast{{a}}), "Items: A: one"},
      {Updater::logDescription(updater::Appcast{{a, b, c}}), "Items: A: one,B: two,C: three"},
      {Updater::logDescription(updater::Appcast{{a, b, c, bare}}), "Items: A: one,B: two,C: three, ..."},
      {Updater::logDescription(updater::Appcast{}), "Items: "},
      {Updater::logDescription(bare), "Unknown: Unknown"},
      {Updater::logDescription(State{false, Stage::downloaded}), "not user initiated downloaded stage"},
      {Updater::logDescription(State{true, Stage::notDownloaded}), "user initiated not downloaded stage"},
      {Updater::logDescription(State{true, Stage::installing}), "user initiated installing stage"},
      {Updater::logDescription(updater::UserUpdateChoice::skip), "skip"},
      {Updater::logDescription(updater::UserUpdateChoice::dismiss), "dismiss"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);

  driver = makeDriver();
  auto& framework = driver->updaterController->updater();
  // The two delays pin the number format: a whole number keeps one decimal, 3600.0, and a fraction
  // is written as it is, 0.25.
  driver->willScheduleUpdateCheckAfterDelay(framework, 3600);
  driver->willScheduleUpdateCheckAfterDelay(framework, 0.25);
  driver->userDidMakeChoice(framework, updater::UserUpdateChoice::install, a, State{false, Stage::downloaded});
  driver->didFinishLoadingAppcast(framework, updater::Appcast{{a, b, c, bare}});
  driver->didFindValidUpdate(framework, bare);
  driver->willInstallUpdate(framework, a);
  driver->updaterWillRelaunchApplication(framework);
  driver->didFinishUpdateCycle(framework, updater::UpdateCheck::updates, nullptr);
  // These two answers go back to the framework and not into the log, so they are checked by value.
  EXPECT_TRUE(driver->updaterShouldRelaunchApplication(framework));
  EXPECT_FALSE(driver->willInstallUpdateOnQuit(framework, a, [] {}));
  settle();
  // Whole messages are compared, but not their order. The appcast line ends in four dots: three
  // stand for the items left out and the last ends the sentence.
  const auto all = messages();
  for (const char* line :
       {"Will not schedule update check.", "Will schedule update check after delay 3600.0.",
        "Will schedule update check after delay 0.25.",
        "User did choose install in not user initiated downloaded stage for update A: one.",
        "Did finish loading appcast Items: A: one,B: two,C: three, ....", "Did find valid update Unknown: Unknown.",
        "Will install update A: one.", "Will relaunch application.", "Did finish update cycle."})
    EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line;
}

// Each callback is given an error directly, and the test looks at which level the driver logs it.
TEST_F(UpdaterTest, TheFilterTurnsExpectedErrorsIntoInfoLines) {
  driver = makeDriver();
  auto& framework = driver->updaterController->updater();
  const updater::UpdaterError noUpdate(updater::UpdaterError::noUpdateError, "No update is available.");
  const updater::UpdaterError download(updater::UpdaterError::downloadError, "The download stalled.");
  const updater::UpdaterError cancelled(updater::UpdaterError::installationCanceledError, "Cancelled.");
  // An error from outside the framework's domain. It must keep its error line, unlike the
  // framework's own cancellation above it, so its number alone must not be enough to quiet it.
  const Common::PlatformError foreign("NSCocoaErrorDomain", 4007, {}, "Another domain's 4007.");
  const auto defaults = platform::foundation::UserDefaults::standard();

  struct Case {
    std::function<void()> call;
    std::string info;   // the info line expected, if any
    std::string error;  // the error line expected, if any
  };
  // The order matters, because the release configuration set by one case stays for those after it.
  // The last two run under "beta", so the cancellation is quieted for its own sake and not by the
  // engineering rule.
  const std::vector<Case> cases = {
      {[&] { driver->didNotFindUpdate(framework, noUpdate); }, "Did not find update: No update is available.", ""},
      {[&] { driver->didFinishUpdateCycle(framework, updater::UpdateCheck::updates, &noUpdate); }, "",
       "Finished update cycle with error: No update is available."},
      {[&] {
         // The driver already exists when this value is set, so the configuration has to be read
         // when the error arrives and not kept from construction.
         defaults->setString(Configuration::kReleaseConfigurationKey, "engineering");
         driver->failedToDownloadUpdate(framework, item("A", "a"), download);
       },
       "Ignoring error due to engineering update release configuration: The download stalled.", ""},
      {[&] {
         // The same error as in the case before; only the configuration differs, and the line
         // moves from info to error.
         defaults->setString(Configuration::kReleaseConfigurationKey, "beta");
         driver->failedToDownloadUpdate(framework, item("A", "a"), download);
       },
       "", "Failed to download update: The download stalled."},
      {[&] { driver->didAbortWithError(framework, cancelled); }, "Ignoring user initiated error: Cancelled.", ""},
      {[&] { driver->didAbortWithError(framework, foreign); }, "", "Aborted with error: Another domain's 4007."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info + c.error);
    // The log keeps growing from case to case, so each case is judged by the lines it adds.
    const auto infoBefore = linesAt("INFO").size();
    const auto errorsBefore = linesAt("ERROR").size();
    c.call();
    settle();
    const auto infos = linesAt("INFO");
    const auto errors = linesAt("ERROR");
    // Counts both levels, so an error that is logged at the right level and then again at the
    // other one still fails.
    EXPECT_EQ(infos.size() - infoBefore, c.info.empty() ? 0u : 1u);
    EXPECT_EQ(errors.size() - errorsBefore, c.error.empty() ? 0u : 1u);
    if (!c.info.empty()) {
      EXPECT_NE(infos.back().find(c.info), std::string::npos) << infos.back();
    }
    if (!c.error.empty()) {
      EXPECT_NE(errors.back().find(c.error), std::string::npos) << errors.back();
    }
  }
  // Asks the filter itself: a cancellation is not logged as an error, while an exception that is
  // not the framework's is.
  EXPECT_FALSE(Updater::shouldLogAsUpdateFrameworkError(cancelled));
  EXPECT_TRUE(Updater::shouldLogAsUpdateFrameworkError(std::runtime_error("x")));
}

TEST_F(UpdaterTest, TheFeedAddressIsFormedAtEachCheck) {
  driver = makeDriver();
  auto& framework = driver->updaterController->updater();
  // No base has been set yet, so the driver gives no address and logs why.
  EXPECT_EQ(driver->feedURLString(framework), std::nullopt);
  settle();
  EXPECT_TRUE(logged("Failed to create URL components for update URL."));
  // The base brings a query of its own, which must not survive: the address expected below has
  // only the items.
  feed->base = Url::parse("https://api.velto.app/public/updates?old=1");
  // An item without a value is written as its bare name, with no "=". Within a value, "+" becomes
  // %2B and "=" becomes %3D, while "/" stays as it is.
  feed->items = {{"releaseTrack", "beta"}, {"appID", std::nullopt}, {"publicKey", "a+b/c="}};
  EXPECT_EQ(driver->feedURLString(framework),
            "https://api.velto.app/public/updates?releaseTrack=beta&appID&publicKey=a%2Bb/c%3D");
  // Changed on the same driver, so the second address shows that nothing was kept from the first
  // call.
  feed->items[0].value = "production";
  EXPECT_EQ(driver->feedURLString(framework),
            "https://api.velto.app/public/updates?releaseTrack=production&appID&publicKey=a%2Bb/c%3D");
}

TEST_F(UpdaterTest, TheConfigurationGivesTheProductionFeedWithTheInstallationsItems) {
  ::setenv("VELTO_SERVICE_ORIGIN_PRODUCTION", "https://api.example.test", 1);
  // Reset after the variable is set, so that the base address is worked out again with this
  // origin.
  Configuration::resetUpdatesBaseURLForTesting();
  const auto folder = velto::testing::homeDir() / "Velto.app";
  fs::create_directories(folder / "Contents");
  std::ofstream(folder / "Contents/Info.json") << R"({"CFBundleIdentifier": "app.velto.corvel",
      "CFBundleShortVersionString": "1.2", "CFBundleVersion": "34", "ReleaseConfiguration": "production"})";
  // The feed's items come from the main bundle: the identifier becomes appID, the short version
  // 1.2 versionNumber and the version 34 buildNumber.
  platform::foundation::Bundle::setMain(std::make_shared<platform::foundation::Bundle>(folder));
  platform::foundation::UserDefaults::standard()->setString(Configuration::kClientUpdateIDKey, "ID");

  Updater::Options options;
  options.feedAddress = std::make_shared<ConfigurationFeedAddress>();
  options.clock = &clock;
  driver = std::make_unique<ObservedUpdater>(std::move(options));
  const auto address = driver->feedURLString(driver->updaterController->updater());
  // Stops the test here when there is no address, because the lines below dereference it.
  ASSERT_TRUE(address);
  // Compared only up to osVersion, since what follows depends on the machine running the test.
  // Were that item absent, find would give npos and the whole address would be compared.
  EXPECT_EQ(address->substr(0, address->find("&osVersion=")),
            "https://api.example.test/public/updates?releaseTrack=production&appID=app.velto.corvel&versionNumber=1.2"
            "&buildNumber=34&clientUpdateID=ID");
  EXPECT_NE(address->find("&os=mac&architecture="), std::string::npos);

  ::unsetenv("VELTO_SERVICE_ORIGIN_PRODUCTION");
  // The base address and the main bundle belong to the process, so both are put back for the tests
  // that follow.
  Configuration::resetUpdatesBaseURLForTesting();
  platform::foundation::Bundle::setMain(nullptr);
}

TEST_F(UpdaterTest, OneBackgroundCheckTenSecondsAfterConstructionWhileTheDriverLives) {
  driver = makeDriver();
  // Lets work queued by the construction run before the clock moves, so the delay is counted from
  // the starting time.
  loop().runUntilIdle();
  // One millisecond short of the ten seconds: 9,999 must start nothing, and the 1 added below
  // makes 10,000 and starts the check.
  clock.advance(std::chrono::milliseconds(9'999));
  loop().runUntilIdle();
  EXPECT_EQ(feed->reads, 0);
  clock.advance(std::chrono::milliseconds(1));
  waitForTheCycle(*driver);
  EXPECT_EQ(feed->reads, 1);
  EXPECT_TRUE(logged("Finished update cycle with error: The application gave no update feed address."));
  // A failed check still leads to the next one being planned, 3600 seconds later.
  EXPECT_TRUE(logged("Will schedule update check after delay 3600.0."));

  // A driver gone before its ten seconds checks nothing.
  driver.reset();
  feed->reads = 0;
  driver = makeDriver();
  driver.reset();
  // Two hours is 7,200 seconds, well past both the ten-second start and the 3600-second interval,
  // so a timer that outlived its driver would show up in reads.
  clock.advance(std::chrono::seconds(3600 * 2));
  loop().runUntilIdle();
  EXPECT_EQ(feed->reads, 0);
}

TEST_F(UpdaterTest, CheckingForUpdatesBringsTheUpdateWindowForward) {
  // A feed that never answers keeps the check running meanwhile.
  const SilentServer silent;
  feed->base = Url::parse("https://127.0.0.1:" + std::to_string(silent.port()) + "/public/updates");
  updater::Configuration framework;
  // This timeout is what ends the cycle, as the server never answers. It also has to leave time
  // for the window to be looked at first.
  framework.connectTimeout = std::chrono::milliseconds(300);
  driver = makeDriver(std::move(framework));
  driver->checkForUpdates();
  loop().runUntilIdle();
  // Held by the test, so the window can still be asked whether it is closed once the cycle is
  // over.
  const auto key = platform::appkit::Application::shared().keyWindow();
  ASSERT_TRUE(key);
  EXPECT_NE(key->frameAutosaveName().find("Update"), std::string::npos);
  waitForTheCycle(*driver);
  EXPECT_TRUE(logged("Checking for updates..."));
  EXPECT_TRUE(key->isClosed());

  // Without a controller, only the line.
  driver->updaterController.reset();
  driver->checkForUpdates();
  loop().runUntilIdle();
  EXPECT_EQ(platform::appkit::Application::shared().keyWindow(), nullptr);
}

// ----- Against loopback HTTPS servers -----

std::string base64(const std::string& bytes) {
  std::string out;
  // The source pumps the whole input at once because of the true, and it owns and deletes the
  // filters made with new. The false keeps line breaks out of the result, which goes into JSON
  // strings.
  CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  return out;
}

// A fresh signing pair for each object, so two of them give signatures that do not match each
// other's public key.
struct Key {
  CryptoPP::ed25519Signer signer;
  std::string publicKey;  // base64

  Key() {
    CryptoPP::AutoSeededRandomPool random;
    signer = CryptoPP::ed25519Signer();
    signer.AccessPrivateKey().GenerateRandom(random);
    // The signer returns its key by a general type; the cast reaches the ed25519 class, which
    // holds the 32 public bytes worked out when the key was generated.
    const auto& key = dynamic_cast<const CryptoPP::ed25519PrivateKey&>(signer.GetPrivateKey());
    publicKey = base64(std::string(reinterpret_cast<const char*>(key.GetPublicKeyBytePtr()), 32));
  }
  // Signs the message's own bytes, not a digest made beforehand, and returns the 64 signature
  // bytes as base64.
  std::string sign(const std::string& message) const {
    CryptoPP::AutoSeededRandomPool random;
    std::string signature(CryptoPP::ed25519Signer::SIGNATURE_LENGTH, '\0');
    signer.SignMessage(random, reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size(),
                       reinterpret_cast<CryptoPP::byte*>(signature.data()));
    return base64(signature);
  }
};

// Creates missing parent folders and replaces the contents of an existing file, so a bundle can be
// written again over itself.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Everything under the folder: paths, kinds, permissions and bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Looks at the entry itself and does not follow links, so a file replaced by a link to the
    // same bytes still counts as a change.
    const auto status = fs::symlink_status(entry.path());
    // Permissions are written in decimal, so mode 0755 appears as 493.
    std::string value = std::to_string(static_cast<int>(status.type())) + ":" +
                        std::to_string(static_cast<unsigned>(status.permissions()));
    if (fs::is_regular_file(status)) value += ":" + read(entry.path());
    items[fs::relative(entry.path(), folder).string()] = value;
  }
  return items;
}

// Sets up an installed build 100 and a signed, valid offer of build 200. A test starts from this
// working state and changes only what it is about.
class UpdaterInstallTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    const auto home = velto::testing::homeDir();
    bundle = home / "Applications/Velto.app";
    writeBundle(bundle, "100", key.publicKey, "old");
    const auto made = home / "made/Velto.app";
    writeBundle(made, "200", key.publicKey, "new");
    write(made / "Contents/Resources/added.txt", "only in the update");
    platform::zip::WriteOptions keep;
    // Without this the executable's 0755 would not travel in the archive, and the check of the
    // installed mode would mean nothing.
    keep.keepsPermissions = true;
    // Four files: Info.json, the executable, page.txt and added.txt. Folders are not counted.
    ASSERT_EQ(platform::zip::createZipFile(home / "update.zip", {made}, keep), 4u);
    archive = read(home / "update.zip");

    // Route handlers run on the server's threads while the test runs on its own, hence the lock
    // around what they share.
    server.server().Get("/public/updates", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      feedQuery.clear();
      for (const auto& item : Url::parse("https://loopback" + request.target)->queryItems())
        feedQuery.emplace_back(item.name, item.value.value_or("<none>"));
      response.set_content(feedJSON, "application/json");
    });
    server.server().Get("/archive.zip", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex);
      ++archiveRequests;
      response.set_content(served.empty() ? archive : served, "application/zip");
    });
    server.server().Get("/redirect", [this](const httplib::Request&, httplib::Response& response) {
      // Leads from https to plain http on the same port, for the case where a download is
      // redirected away from https.
      response.set_redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/archive.zip");
    });
    server.start();
    // Serves the same good archive under the other certificate, so a refusal can only come from
    // the certificate.
    other.server().Get("/archive.zip", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex);
      ++archiveRequests;
      response.set_content(archive, "application/zip");
    });
    other.start();
    // Only the first server's certificate is written here, and the session in framework() is given
    // this file as its authority.
    authority = certificate.writeCertificate(home / "ca.pem");
    feed->base = Url::parse(server.origin() + "/public/updates");
    feed->items = {{"releaseTrack", "beta"}, {"appID", "app.velto.corvel"}, {"buildNumber", "100"}};
    // The default offer has the right length and a signature by the installed bundle's key.
    useFeed(itemJSON(server.origin() + "/archive.zip", archive.size(), key.sign(archive)));
  }

  static void writeBundle(const fs::path& folder, const std::string& build, const std::string& publicKey,
                          const std::string& contents) {
    std::string info =
        R"({"CFBundleIdentifier": "app.velto.corvel", "CFBundleShortVersionString": "1.0", "CFBundleVersion": ")" +
        build + "\"";
    // With no key given, the entry is left out altogether rather than written with an empty value.
    if (!publicKey.empty()) info += R"(, "UpdatePublicEDKey": ")" + publicKey + "\"";
    write(folder / "Contents/Info.json", info + "}");
    write(folder / "Contents/MacOS/Velto", "#!/bin/sh\necho " + contents + "\n");
    fs::permissions(folder / "Contents/MacOS/Velto", fs::perms(0755));
    write(folder / "Contents/Resources/page.txt", contents);
  }

  // Build 200 is above the installed 100, so the item counts as newer. The arguments are placed in
  // the JSON unescaped and must hold no quotes or backslashes.
  static std::string itemJSON(const std::string& url, std::size_t length, const std::string& signature) {
    return R"({"title": "Velto 2.0", "description": "Better.", "buildNumber": "200", "shortVersion": "2.0",
               "archiveURL": ")" +
           url + R"(", "archiveLength": )" + std::to_string(length) + R"(, "signature": ")" + signature + "\"}";
  }

  // Takes the lock because the feed route may be reading the text on a server thread; callers must
  // not already hold the mutex.
  void useFeed(const std::string& itemText) {
    std::lock_guard lock(mutex);
    feedJSON = R"({"items": [)" + itemText + "]}";
  }

  updater::Configuration framework() {
    updater::Configuration configuration;
    configuration.bundleURL = bundle;
    configuration.session =
        std::make_shared<platform::foundation::UrlSession>(platform::foundation::UrlSession::Configuration{authority});
    configuration.connectTimeout = std::chrono::seconds(5);
    // Records the path instead of starting anything. The callback points at the fixture, so the
    // driver holding it must be gone before the fixture is.
    configuration.relaunch = [this](const fs::path& path) { relaunched.push_back(path); };
    return configuration;
  }

  // A check the user starts, answered "Install".
  void runUserCheck(updater::Configuration configuration) {
    driver = makeDriver(std::move(configuration));
    // The answer has to be in the script before the check starts, since the alert comes up while
    // the cycle runs.
    alerts->expect("An update is available", "Install");
    driver->checkForUpdates();
    waitForTheCycle(*driver);
  }

  Key key;
  fs::path bundle;
  std::string archive;
  std::string served;  // bytes the archive route serves instead, when not empty
  // The certificates stand before the servers because members are initialised in order and each
  // server is built from one.
  TestCertificate certificate = TestCertificate::make();
  TestCertificate otherCertificate = TestCertificate::make();
  LoopbackServer server{certificate};
  LoopbackServer other{otherCertificate};
  fs::path authority;
  // Shared between the test and the server threads: the route handlers and useFeed take it around
  // the feed text, the recorded query, the archive bytes and the request count.
  std::mutex mutex;
  std::string feedJSON;
  std::vector<std::pair<std::string, std::string>> feedQuery;
  int archiveRequests = 0;
  std::vector<fs::path> relaunched;
};

TEST_F(UpdaterInstallTest, ASignedArchiveReplacesTheBundleAndAsksForTheRelaunch) {
  runUserCheck(framework());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(feedQuery, (std::vector<std::pair<std::string, std::string>>{
                             {"releaseTrack", "beta"}, {"appID", "app.velto.corvel"}, {"buildNumber", "100"}}));
  }
  EXPECT_EQ(read(bundle / "Contents/Resources/page.txt"), "new");
  EXPECT_EQ(read(bundle / "Contents/Resources/added.txt"), "only in the update");
  // Masked to the nine permission bits, so only the mode carried through the archive is compared.
  EXPECT_EQ(fs::status(bundle / "Contents/MacOS/Velto").permissions() & fs::perms(0777), fs::perms(0755));
  EXPECT_NE(read(bundle / "Contents/Info.json").find("\"200\""), std::string::npos);
  // Exactly one relaunch, and of the bundle in its old place.
  EXPECT_EQ(relaunched, std::vector<fs::path>{bundle});
  // Nothing is left beside the bundle.
  EXPECT_EQ(std::distance(fs::directory_iterator(bundle.parent_path()), fs::directory_iterator()), 1);
  const auto all = messages();
  // Each text ends in two dots: one belongs to the description "Better." and one ends the log
  // sentence.
  const std::vector<std::string> expected = {
      "Checking for updates...",
      "Did finish loading appcast Items: Velto 2.0: Better..",
      "Did find valid update Velto 2.0: Better..",
      "User did choose install in user initiated not downloaded stage for update Velto 2.0: Better..",
      "Will download update Velto 2.0: Better..",
      "Did download update Velto 2.0: Better..",
      "Will extract update Velto 2.0: Better..",
      "Did extract update Velto 2.0: Better..",
      "Will install update Velto 2.0: Better..",
      "Will relaunch application.",
      "Did finish update cycle.",
  };
  auto at = all.begin();
  for (const auto& line : expected) {
    // Each search starts from the line found before, which proves the order while letting other
    // lines lie between. Once a line is missing, the ones after it fail as well.
    at = std::find(at, all.end(), line);
    EXPECT_NE(at, all.end()) << line;
  }

  // The same feed again: nothing newer now.
  alerts->expect("No update is available", "OK");
  // The same driver is used, so it has to read the build number from the replaced bundle again:
  // 200 against the feed's 200 is no update.
  driver->checkForUpdates();
  waitForTheCycle(*driver);
  EXPECT_TRUE(logged("Did not find update: No update is available."));
  EXPECT_EQ(relaunched.size(), 1u);
}

TEST_F(UpdaterInstallTest, ARealRunsAlertAnswerInstallsNothing) {
  // The responder of a run that nobody watches, as the application uses it outside tests.
  platform::appkit::ScopedAlertResponder unattended(std::make_shared<platform::appkit::LoggingAlertResponder>());
  // Taken once, before both rounds, so a change made by the background check would still show
  // after the user's check.
  const auto before = snapshot(bundle);
  for (const bool userInitiated : {false, true}) {
    SCOPED_TRACE(userInitiated ? "user check" : "background check");
    driver = makeDriver(framework());
    if (userInitiated) {
      driver->checkForUpdates();
    } else {
      driver->updaterController->updater().checkForUpdatesInBackground();
    }
    waitForTheCycle(*driver);
    EXPECT_EQ(snapshot(bundle), before);
    EXPECT_TRUE(relaunched.empty());
    // The question comes before the download, so a dismissal must leave the archive unrequested.
    EXPECT_EQ(archiveRequests, 0);
    EXPECT_TRUE(logged("User did choose dismiss"));
    driver.reset();
  }
}

TEST_F(UpdaterInstallTest, NothingIsInstalledFromAnArchiveThatFailsAnyCheck) {
  const Key otherKey;
  const SilentServer silent;
  std::string tampered = archive;
  // Flips one bit in the middle and keeps the length, so the size still agrees with the feed and
  // only the signature can tell the difference.
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
  const std::string origin = server.origin();
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::string logged;  // in the cycle's error line
    // Whether the archive route is reached at all, not whether the download succeeds: the length
    // stated too short reaches it and still fails as a download.
    bool downloads;
  };
  // The flags also pin when each check happens. A missing or malformed key and an http address
  // stop the cycle before a request, while a bad signature is found only after the download. A
  // length one byte too long is noticed from the bytes received, one byte too short from the
  // download itself.
  const std::vector<Case> cases = {
      {"tampered archive", [&] { served = tampered; }, "The update's signature does not match the application's key.",
       true},
      {"another key", [&] { useFeed(itemJSON(origin + "/archive.zip", archive.size(), otherKey.sign(archive))); },
       "The update's signature does not match the application's key.", true},
      {"missing signature", [&] { useFeed(itemJSON(origin + "/archive.zip", archive.size(), "")); },
       "The update's signature is not the base64 of 64 bytes.", true},
      {"bundle without key", [&] { writeBundle(bundle, "100", "", "old"); },
       "The application has no update signing key.", false},
      {"key of 31 bytes", [&] { writeBundle(bundle, "100", base64(std::string(31, 'k')), "old"); },
       "The application's update signing key is not the base64 of 32 bytes.", false},
      {"http archive address",
       [&] {
         useFeed(itemJSON("http://127.0.0.1:" + std::to_string(server.port()) + "/archive.zip", archive.size(),
                          key.sign(archive)));
       },
       "its address is not an https address", false},
      {"redirect to http", [&] { useFeed(itemJSON(origin + "/redirect", archive.size(), key.sign(archive))); },
       "The update could not be downloaded: ", false},
      {"untrusted certificate",
       [&] { useFeed(itemJSON(other.origin() + "/archive.zip", archive.size(), key.sign(archive))); },
       "The update could not be downloaded: ", false},
      {"length stated too long",
       [&] { useFeed(itemJSON(origin + "/archive.zip", archive.size() + 1, key.sign(archive))); },
       "bytes where the feed states", true},
      {"length stated too short",
       [&] { useFeed(itemJSON(origin + "/archive.zip", archive.size() - 1, key.sign(archive))); },
       "The update could not be downloaded: ", true},
      {"stalled server",
       [&] {
         useFeed(itemJSON("https://127.0.0.1:" + std::to_string(silent.port()) + "/archive.zip", archive.size(),
                          key.sign(archive)));
       },
       "The update could not be downloaded: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the good bundle, feed and archive, since the case before may have changed one of
    // them. setUp then spoils a single thing, so the failure has one cause.
    writeBundle(bundle, "100", key.publicKey, "old");
    useFeed(itemJSON(origin + "/archive.zip", archive.size(), key.sign(archive)));
    served.clear();
    archiveRequests = 0;
    c.setUp();
    // Taken after setUp, because two of the cases rewrite the bundle themselves and that must not
    // count as a change by the updater.
    const auto before = snapshot(bundle);
    auto configuration = framework();
    // Short limits, so that the server that never answers ends its case quickly instead of holding
    // up the run.
    configuration.connectTimeout = std::chrono::milliseconds(300);
    configuration.archiveTimeout = std::chrono::seconds(2);
    runUserCheck(std::move(configuration));
    EXPECT_EQ(snapshot(bundle), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(bundle.parent_path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(relaunched.empty());
    EXPECT_EQ(archiveRequests > 0, c.downloads);
    bool found = false;
    for (const auto& line : linesAt("ERROR"))
      if (line.find("Finished update cycle with error: ") != std::string::npos &&
          line.find(c.logged) != std::string::npos)
        found = true;
    EXPECT_TRUE(found) << c.logged;
    driver.reset();
  }
}

TEST_F(UpdaterInstallTest, AFeedOverPlainHttpIsRefused) {
  // Built without a certificate, so it speaks plain http.
  LoopbackServer plain;
  plain.server().Get("/public/updates", [](const httplib::Request&, httplib::Response& response) {
    // A well-formed feed with no items, so the address's scheme is the only thing left to refuse.
    response.set_content(R"({"items": []})", "application/json");
  });
  plain.start();
  feed->base = Url::parse(plain.origin() + "/public/updates");
  driver = makeDriver(framework());
  driver->checkForUpdates();
  waitForTheCycle(*driver);
  EXPECT_TRUE(
      logged("Finished update cycle with error: The update feed's address is not an https address: http://127.0.0.1:"));
}

}  // namespace
