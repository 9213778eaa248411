/*
 * Drives a StreamDeckManager from both ends: a test peer plays the plug-in over a real connection,
 * while a page with scripted answers sits behind the web app's model. State set on the model is
 * read back as lines the peer received, and messages from the plug-in are checked by their effect
 * on the model or by the commands the page got. Time is moved by hand through the fixture's clock,
 * so retries, time-outs and the delayed install check happen when a test advances it. Connected
 * tests share one order: make the manager, start it, answer the handshake, then count lines from
 * 19, which is one handshake line plus 18 state messages. The alert tests add a scripted responder
 * and directories that stand for installed software.
 */
#include "app/StreamDeck/StreamDeckManager.h"

#include "app/Interop/tests/ShellHostFixture.h"
#include "app/StreamDeck/tests/RecordingStreamDeckLogger.h"
#include "app/StreamDeck/tests/TestPeer.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Workspace.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cmath>
#include <fstream>
#include <limits>

namespace {

using namespace std::chrono_literals;
using Action = StreamDeckMessage::Action;
using Keys = StreamDeckMessage::PropertyKeys;

// The reply that lets the handshake through. The line break that ends a message is not part of it,
// so handshake() adds one when writing.
const std::string acceptedReply = R"({"handshake":{"apiVersion":"1"}})";

// Gathers six bits per character and puts out a byte once eight are there. "/9j" has the values
// 63, 61 and 35: after two characters 12 bits are held and the top eight give 0xFF, after the
// third 10 are held and give 0xD8. A character outside the alphabet, a line break included, gives
// an empty result, which the caller's size check then catches.
std::vector<std::uint8_t> decodeBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto at = alphabet.find(c);
    if (at == std::string::npos) return {};
    // Bits already put out stay above the low `count` bits and are shifted off the top in time.
    // The mask with 0xFF below hides them, so `bits` needs no clearing.
    bits = (bits << 6) | static_cast<unsigned>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Stands in for the system's URL opening, so no browser starts during a test. It reports success
// and keeps the addresses in call order.
struct RecordingOpener : platform::appkit::URLOpener {
  std::vector<std::string> opened;
  bool open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
};

// The manager over the main web app's model of an in-process host whose page answers, and the
// plug-in played by a test peer on the main loop.
class StreamDeckManagerTest : public shelltesting::ShellHostFixture {
 protected:
  // The page's values are filled in before bridgeInitialized(), so they are in place when the
  // bridge is reported ready. Peer, alerts and opener follow, before a test makes its manager.
  void SetUp() override {
    ShellHostFixture::SetUp();
    openMainWindow();
    page.values["presenter_effects"] = boost::json::object();
    page.values["demo_rooms"] = boost::json::array();
    page.values["userId"] = "u1";
    page.values["userEmail"] = "u1@example.com";
    bridgeInitialized();
    peer = std::make_unique<TestPeer>(platform::concurrency::MainLoop::main().context());
    // Whatever the responder reports through this callback becomes a test failure, without
    // stopping the test.
    alerts = std::make_shared<platform::appkit::ScriptedAlertResponder>(
        [](const std::string& description) { ADD_FAILURE() << description; });
    scopedAlerts.emplace(alerts);
    platform::appkit::Workspace::shared().setOpener(opener);
  }
  // The manager is stopped and released first, then settle() lets work it left in the queue run
  // while peer, alert responder and model still exist. The base fixture goes last because the
  // manager works on its model. The null check covers a test that ends before making a manager.
  void TearDown() override {
    if (manager) manager->stop();
    manager.reset();
    settle();
    peer.reset();
    scopedAlerts.reset();
    ShellHostFixture::TearDown();
  }

  WebApp::Main& model() { return *browser->mainWebApp(); }

  // Makes the manager without starting it, so a test can prepare the model first or call the
  // manager's methods with no connection at all. The peer's port leads the connection to the test,
  // and the fixture's clock puts its timers under the test's control.
  void makeManager() {
    StreamDeckConnection::Environment environment;
    environment.loop = &platform::concurrency::MainLoop::main();
    environment.clock = &clock;
    environment.logger = streamDeckLogger;
    environment.port = peer->port();
    manager = StreamDeckManager::make(browser->mainWebApp(), environment);
  }

  // Starts the manager, answers the handshake and waits for the 18 state messages.
  void startAndConnect() {
    // A manager the test made itself is kept.
    if (!manager) makeManager();
    manager->start();
    handshake();
  }
  void handshake() {
    // The first line is the manager's handshake, and the state messages follow once it is
    // answered. The counts hold for a second connection too, as the peer's lines start again from
    // nothing. A failed assertion leaves this helper but not its caller, so a caller that must
    // stop wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(pumpUntil([&] { return peer->lines().size() == 1; }));
    peer->write(acceptedReply + "\n");
    ASSERT_TRUE(pumpUntil([&] { return peer->lines().size() == 19; })) << peer->received();
  }

  // The messages the peer got after the handshake, as JSON.
  std::vector<boost::json::value> messages() {
    std::vector<boost::json::value> out;
    auto lines = peer->lines();
    for (std::size_t i = 1; i < lines.size(); ++i) out.push_back(boost::json::parse(lines[i]));
    return out;
  }
  // Reduces messages to their action names, so that order can be compared apart from contents. A
  // message without an action throws and so fails the test.
  std::vector<std::string> actions(const std::vector<boost::json::value>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) out.emplace_back(v.at("action").as_string());
    return out;
  }
  std::unique_ptr<TestPeer> peer;
  std::shared_ptr<RecordingStreamDeckLogger> streamDeckLogger = std::make_shared<RecordingStreamDeckLogger>();
  std::shared_ptr<StreamDeckManager> manager;
  std::shared_ptr<platform::appkit::ScriptedAlertResponder> alerts;
  // Optional so that the responder can be put in place in SetUp and taken away at a chosen point
  // in TearDown, not just when the fixture is destroyed.
  std::optional<platform::appkit::ScopedAlertResponder> scopedAlerts;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

// Goes through one life of a connection: the full state after the handshake, single updates while
// connected, a failed update while down, and the full state again after reconnecting.
TEST_F(StreamDeckManagerTest, AfterEachHandshakeTheWholeStateGoesOutInTheTablesOrder) {
  // An image for one effect of two.
  const auto bundle = platform::foundation::Bundle::main()->bundleURL();
  // The unequal sides, 8 by 6, let the size check further down notice swapped width and height.
  auto image = platform::appkit::Image::filled({8, 6}, {200, 10, 10, 255});
  const auto png = platform::appkit::BitmapImageRep::imageRep(*image->tiffRepresentation())
                       ->representation(platform::appkit::BitmapImageRep::FileType::png, {});
  ASSERT_TRUE(png);
  // The icon is found by its name in the main bundle, "effect_" and the effect's value. No such
  // file is written for "plain", which is how the case of a missing icon arises.
  std::ofstream(bundle / "effect_blur.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));

  // Set before a connection exists, so these values can reach the peer only through the state sent
  // after the handshake.
  model().presenterOpacity = 0.5;
  model().presenterRotation = 270;
  startAndConnect();
  auto first = messages();
  EXPECT_EQ(actions(first),
            (std::vector<std::string>{
                "app.velto.togglebighands", "app.velto.togglecamera", "app.velto.togglemic", "app.velto.camerazoom",
                "app.velto.presenteropacity", "app.velto.presenterrotation", "app.velto.presenterscale",
                "app.velto.presenterenhancement", "app.velto.presenterfullscreen", "app.velto.presentermask",
                "app.velto.toggleslide", "app.velto.togglemirrorvideo", "app.velto.togglebackground",
                "app.velto.togglerecording", "app.velto.presentereffect", "app.velto.presentereffect",
                "app.velto.presentereffectvalue", "app.velto.switchroom"}));
  // State goes out in the model's own units: 0.5 stays 0.5 and 270 stays 270. Incoming messages
  // differ, as there 50 stands for an opacity of 0.5 and 90 for a rotation of 270.
  EXPECT_EQ(first[4].at("properties").at("value").to_number<double>(), 0.5);
  EXPECT_EQ(first[5].at("properties").at("value").to_number<double>(), 270);
  EXPECT_EQ(first[9].at("properties"), boost::json::parse(R"({"value":"rectangle"})"));
  // The effect action is sent twice in a row: message 14 carries the list of options, message 15
  // the current choice, which is null when no effect is on.
  EXPECT_EQ(first[14].at("properties"), boost::json::parse(R"({"options":[],"icons":{}})"));
  EXPECT_EQ(first[15].at("properties"), boost::json::parse(R"({"value":null})"));
  EXPECT_EQ(first[17].at("properties"), boost::json::parse(R"({"options":[]})"));
  EXPECT_EQ(first[1].at("properties"), boost::json::parse(R"({"enabled":true})"));

  // Later assignments, an equal one too.
  model().presenterEffects = {{"Blur", "blur"}, {"Plain", "plain"}};
  // Assigns the value the property already has. It still has to produce a message, so the sending
  // side must not filter out equal values.
  model().cameraEnabled = model().cameraEnabled.get();
  model().demoRooms = {Browser::Room{"r1", platform::foundation::Url::parse("https://x.example/r1.png"), "Lobby"},
                       Browser::Room{"r2", std::nullopt, "Hall"}};
  // Three assignments add three lines to the 19, giving messages 18, 19 and 20 in the order of the
  // assignments.
  ASSERT_TRUE(pumpUntil([&] { return peer->lines().size() == 22; }));
  auto later = messages();
  const auto& effects = later[18].at("properties").as_object();
  EXPECT_EQ(effects.at("options"),
            boost::json::parse(R"([{"name":"Blur","value":"blur"},{"name":"Plain","value":"plain"}])"));
  // An effect without an image is left out of the icons and stays in the options.
  ASSERT_EQ(effects.at("icons").as_object().size(), 1u);
  const std::string icon(effects.at("icons").at("blur").as_string());
  const std::string prefix = "data:image/jpg;base64,";
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  ASSERT_EQ(icon.rfind(prefix, 0), 0u);
  const auto jpeg = decodeBase64(icon.substr(prefix.size()));
  ASSERT_GE(jpeg.size(), 2u);
  // 0xFF 0xD8 opens a JPEG stream. The file in the bundle is a PNG, so this shows that the image
  // was encoded anew and not just passed on.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  auto decoded = platform::appkit::Image::fromData(jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixelsWide(), 8);
  EXPECT_EQ(decoded->pixelsHigh(), 6);
  EXPECT_EQ(later[19], boost::json::parse(R"({"action":"app.velto.togglecamera","properties":{"enabled":true}})"));
  // A room without a thumbnail has no such key at all, rather than one holding null.
  EXPECT_EQ(
      later[20].at("properties"),
      boost::json::parse(R"({"options":[{"identifier":"r1","thumbnail":"https://x.example/r1.png","title":"Lobby"},)"
                         R"({"identifier":"r2","title":"Hall"}]})"));

  // The plug-in goes; while down each assignment fails; the next handshake sends everything again.
  peer->closeConnection();
  // The manager must have noticed the loss before the next assignment, or that update might still
  // be handed to the old connection and no failure logged.
  ASSERT_TRUE(pumpUntil([&] { return manager->connection().state() == StreamDeckConnection::State::closed; }));
  model().cameraEnabled = false;
  EXPECT_EQ(logLinesWith("Sending update for app.velto.togglecamera failed: invalidState").size(), 1u);
  // The retry waits on the test clock, so moving it by one interval is what brings the manager
  // back to the peer.
  clock.advance(StreamDeckConnection::retryInterval);
  ASSERT_NO_FATAL_FAILURE(handshake());
  auto again = messages();
  EXPECT_EQ(actions(again), actions(first));
  // The update that failed while the connection was down is not lost: the new value arrives as
  // part of the full state.
  EXPECT_EQ(again[1].at("properties"), boost::json::parse(R"({"enabled":false})"));
  // The count is taken after a second handshake, so it also shows that reconnecting does not add a
  // second set of subscriptions.
  EXPECT_EQ(manager->subscriberCount(), 19u) << "18 state subscriptions and the connected observer";
}

// Hands messages straight to handleMessage() on a manager that is not started, so the results do
// not depend on a connection or on parsing.
TEST_F(StreamDeckManagerTest, IncomingMessagesActOnTheModelAsTheTableSays) {
  makeManager();
  const double infinity = std::numeric_limits<double>::infinity();
  // One row of the table: `before` sets the starting value, `message` is applied, and `read`
  // fetches the property to compare with `expected`.
  struct Case {
    const char* name;
    std::function<void()> before;
    StreamDeckMessage message;
    std::function<double()> read;
    double expected;
  };
  auto& m = model();
  // Opacity arrives in hundredths and is held within 0 to 1: a delta of -10 from 0.05 would give
  // -0.05 and ends at 0. A value must be a whole number that fits 64 bits, so 50.5 alone leaves
  // 0.3 as it was.
  const auto opacity = [&] { return m.presenterOpacity.get(); };
  // Rotation runs the other way round in the model: 90 becomes 360 - 90 = 270, while 0 stays 0 and
  // does not become 360. A delta is subtracted and wrapped, so 15 from 10 gives -5 and then 355.
  const auto rotation = [&] { return m.presenterRotation.get(); };
  // Zoom is divided by 100 and held within 1.0 to 1.2, so 150 ends at 1.2 and 50 at 1.0. Unlike
  // opacity it takes fractions: 110.5 gives 1.105.
  const auto zoom = [&] { return m.cameraZoom.get(); };
  const auto value = [](boost::json::value v) { return StreamDeckMessage::Properties{{Keys::value, std::move(v)}}; };
  // The rows fix the order of precedence: a reset that is the boolean true, then a usable value,
  // then a delta. A reset of false or of 1 is passed over and value 30 gives 0.3. A value of 1e30
  // cannot be used, so the delta of 10 applies and 0.2 becomes 0.3. With nothing usable the
  // property keeps its value.
  const std::vector<Case> cases = {
      {"opacity 50", [&] { m.presenterOpacity = 1; }, {Action::presenterOpacity, value(50)}, opacity, 0.5},
      {"opacity 50.0", [&] { m.presenterOpacity = 1; }, {Action::presenterOpacity, value(50.0)}, opacity, 0.5},
      {"opacity 50.5 alone", [&] { m.presenterOpacity = 0.3; }, {Action::presenterOpacity, value(50.5)}, opacity, 0.3},
      {"opacity delta -10 from 0.05",
       [&] { m.presenterOpacity = 0.05; },
       {Action::presenterOpacity, {{Keys::delta, -10}}},
       opacity,
       0},
      {"opacity reset",
       [&] { m.presenterOpacity = 0.2; },
       {Action::presenterOpacity, {{Keys::reset, true}}},
       opacity,
       1},
      {"opacity reset false and a value",
       [&] { m.presenterOpacity = 0.2; },
       {Action::presenterOpacity, {{Keys::reset, false}, {Keys::value, 30}}},
       opacity,
       0.3},
      {"opacity reset as a number is passed over",
       [&] { m.presenterOpacity = 0.2; },
       {Action::presenterOpacity, {{Keys::reset, 1}, {Keys::value, 30}}},
       opacity,
       0.3},
      {"opacity with nothing", [&] { m.presenterOpacity = 0.2; }, {Action::presenterOpacity}, opacity, 0.2},
      {"opacity value beyond 64 bits falls back to delta",
       [&] { m.presenterOpacity = 0.2; },
       {Action::presenterOpacity, {{Keys::value, 1e30}, {Keys::delta, 10}}},
       opacity,
       0.3},
      {"opacity unsigned value beyond 64 bits",
       [&] { m.presenterOpacity = 0.2; },
       {Action::presenterOpacity, {{Keys::value, std::numeric_limits<std::uint64_t>::max()}}},
       opacity,
       0.2},
      {"opacity infinite delta",
       [&] { m.presenterOpacity = 0.2; },
       {Action::presenterOpacity, {{Keys::delta, infinity}}},
       opacity,
       0.2},
      {"rotation 90", [&] { m.presenterRotation = 0; }, {Action::presenterRotation, value(90)}, rotation, 270},
      {"rotation 0", [&] { m.presenterRotation = 10; }, {Action::presenterRotation, value(0)}, rotation, 0},
      {"rotation delta 15 from 10",
       [&] { m.presenterRotation = 10; },
       {Action::presenterRotation, {{Keys::delta, 15}}},
       rotation,
       355},
      {"rotation infinite value falls back to delta",
       [&] { m.presenterRotation = 10; },
       {Action::presenterRotation, {{Keys::value, infinity}, {Keys::delta, 5}}},
       rotation,
       5},
      {"rotation infinite value alone",
       [&] { m.presenterRotation = 10; },
       {Action::presenterRotation, value(infinity)},
       rotation,
       10},
      {"zoom 110", [&] { m.cameraZoom = 1; }, {Action::cameraZoom, value(110)}, zoom, 1.1},
      {"zoom 150", [&] { m.cameraZoom = 1; }, {Action::cameraZoom, value(150)}, zoom, 1.2},
      {"zoom 50", [&] { m.cameraZoom = 1.1; }, {Action::cameraZoom, value(50)}, zoom, 1.0},
      {"zoom 110.5 is a number", [&] { m.cameraZoom = 1; }, {Action::cameraZoom, value(110.5)}, zoom, 1.105},
      {"zoom reset", [&] { m.cameraZoom = 1.2; }, {Action::cameraZoom, {{Keys::reset, true}}}, zoom, 1.0},
      {"effect value reset",
       [&] { m.presenterEffectValue = 0.9; },
       {Action::presenterEffectValue, {{Keys::reset, true}}},
       [&] { return m.presenterEffectValue.get(); },
       0.2},
      {"enhancement 40",
       [&] { m.presenterEnhancement = 0; },
       {Action::presenterEnhancement, value(40)},
       [&] { return m.presenterEnhancement.get(); },
       0.4},
      {"scale delta -25",
       [&] { m.presenterScale = 1; },
       {Action::presenterScale, {{Keys::delta, -25}}},
       [&] { return m.presenterScale.get(); },
       0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the start value anew for each row, so the rows can be reordered or removed without
    // changing one another's results.
    c.before();
    manager->handleMessage(c.message);
    // The tolerance takes up rounding in binary fractions: 0.2 + 0.1, for example, is not exactly
    // 0.3 in a double.
    EXPECT_NEAR(c.read(), c.expected, 1e-12);
    EXPECT_FALSE(std::isnan(c.read()));
  }

  // Toggles, masks and effects.
  const bool camera = m.cameraEnabled.get();
  manager->handleMessage({Action::toggleCamera});
  EXPECT_EQ(m.cameraEnabled.get(), !camera);
  // Mask names are matched exactly. Neither "Circle" nor "square" is known, so the mask is still
  // the rectangle until "circle" arrives.
  manager->handleMessage({Action::presenterMask, value("Circle")});
  manager->handleMessage({Action::presenterMask, value("square")});
  EXPECT_EQ(m.presenterMask.get(), Browser::Mask::rectangle);
  manager->handleMessage({Action::presenterMask, value("circle")});
  EXPECT_EQ(m.presenterMask.get(), Browser::Mask::circle);
  manager->handleMessage({Action::presenterEffect, value("blur")});
  EXPECT_EQ(m.currentEffectID.get(), "blur");
  manager->handleMessage({Action::presenterEffect, value("")});
  EXPECT_EQ(m.currentEffectID.get(), std::nullopt);
  m.currentEffectID = "blur";
  // A message without a value is different from one that clears the effect: it leaves "blur" in
  // place and logs one line.
  manager->handleMessage({Action::presenterEffect});
  EXPECT_EQ(m.currentEffectID.get(), "blur");
  EXPECT_EQ(logLinesWith("Missing value").size(), 1u);

  // Page calls.
  settle();
  const auto commandsBefore = page.commands.size();
  // The match on "next" is exact, and another string, such as "Next", selects the previous slide.
  // Without a value nothing is called, so these six messages lead to five commands.
  manager->handleMessage({Action::goToSlide, value("Next")});
  manager->handleMessage({Action::goToSlide, value("next")});
  manager->handleMessage({Action::goToSlide});
  manager->handleMessage({Action::switchRoom, value("r2")});
  manager->handleMessage({Action::switchMedia, value("m1")});
  manager->handleMessage({Action::toggleRecording});
  settle();
  EXPECT_EQ(std::vector<std::string>(page.commands.begin() + static_cast<long>(commandsBefore), page.commands.end()),
            (std::vector<std::string>{"CorvelBridge.selectPreviousSlide()", "CorvelBridge.selectNextSlide()",
                                      "CorvelBridge.room = \"r2\"", "CorvelBridge.toggleMedia(\"m1\")",
                                      "CorvelBridge.startOrResumeRecording()"}));
}

// For rooms and media, a true reset asks what is current instead of changing it. The answer needs
// a round trip to the page before it can be sent.
TEST_F(StreamDeckManagerTest, InfoRequestsAreAnsweredWithTheirContextAndSwitchNothing) {
  page.answers["return CorvelBridge.room"] = R"({"identifier":"r1","title":"Lobby"})";
  page.answers["return CorvelBridge.media"] = R"({"identifier":"m1","thumbnail":"https://x.example/m1.png"})";
  startAndConnect();
  settle();
  const auto commandsBefore = page.commands.size();
  // The room request also carries the value "r9", which must lose to the reset. Both messages go
  // in one write, so they also have to be split at the line breaks.
  peer->write(R"({"action":"app.velto.switchroom","properties":{"reset":true,"value":"r9"}})"
              "\n"
              R"({"action":"app.velto.switchmedia","properties":{"reset":true,"context":"key-3"}})"
              "\n");
  // settle() runs inside the condition because the page's answers arrive through queued work. Two
  // replies on top of 19 lines make 21, and the replies are messages 18 and 19.
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return peer->lines().size() == 21;
  }));
  auto all = messages();
  EXPECT_EQ(all[18], boost::json::parse(R"({"action":"app.velto.switchroom","properties":)"
                                        R"({"context":"","value":{"identifier":"r1","title":"Lobby"}}})"));
  EXPECT_EQ(all[19], boost::json::parse(R"({"action":"app.velto.switchmedia","properties":)"
                                        R"({"context":"key-3","value":{"identifier":"m1",)"
                                        R"("thumbnail":"https://x.example/m1.png"}}})"));
  // Reading the current room and media does not count as a command, so an unchanged number means
  // nothing was switched.
  EXPECT_EQ(page.commands.size(), commandsBefore) << "no room switched";

  // No room: a line and nothing sent.
  page.answers["return CorvelBridge.room"] = "null";
  page.answers["return CorvelBridge.media"] = "{}";
  manager->handleMessage({Action::switchRoom, {{Keys::reset, true}}});
  manager->handleMessage({Action::switchMedia, {{Keys::reset, true}}});
  settle();
  EXPECT_EQ(peer->lines().size(), 21u);
  // A null room may be reported by either line, but by one of them exactly once, hence the sum.
  // The empty media object lacks an identifier and has to end in the error line.
  EXPECT_EQ(
      logLinesWith("Error sending room info: ").size() + logLinesWith("Failed sending room info for nil room.").size(),
      1u);
  EXPECT_EQ(logLinesWith("Error sending media info: ").size(), 1u);
}

// Guards against a loop in which a change made by the plug-in is sent back to it, while a later
// change from the page must still go out.
TEST_F(StreamDeckManagerTest, APluginsChangeIsNotEchoedButThePagesLaterReportIsAndNothingIsAppliedAfterStop) {
  startAndConnect();
  const bool camera = model().cameraEnabled.get();
  peer->write(R"({"action":"app.velto.togglecamera","properties":{}})"
              "\n");
  ASSERT_TRUE(pumpUntil([&] { return model().cameraEnabled.get() != camera; }));
  // Gives a wrongly queued echo time to reach the peer; without it the unchanged count of 19 would
  // prove little.
  settle();
  EXPECT_EQ(peer->lines().size(), 19u) << "not echoed";
  // The page turns it back (the model assigns only changed reports).
  model().updateProperty(Browser::PropertyKey::cameraEnabled, Browser::PropertyValue(camera));
  ASSERT_TRUE(pumpUntil([&] { return peer->lines().size() == 20; }));
  EXPECT_EQ(messages().back(), boost::json::parse(std::string(R"({"action":"app.velto.togglecamera","properties":)") +
                                                  R"({"enabled":)" + (camera ? "true" : "false") + "}}"));

  // Two messages in one write: the first stops the manager while it is applied (from the
  // model's publisher), so the second, already received, is never applied.
  platform::observe::Subscription stopper = model().presenterOpacity.publisher().subscribe([&](double value) {
    // 10 arrives as 0.1, so stop() runs inside the handling of the first message. The manager must
    // therefore bear being stopped from within its own call into the model.
    if (value == 0.1) manager->stop();
  });
  peer->write(R"({"action":"app.velto.presenteropacity","properties":{"value":10}})"
              "\n"
              R"({"action":"app.velto.presenteropacity","properties":{"value":20}})"
              "\n");
  ASSERT_TRUE(pumpUntil([&] { return manager->connection().state() == StreamDeckConnection::State::closed; }));
  settle();
  // Had the second message been applied, this would read 0.2. The subscriptions are gone as well,
  // so the camera change below adds no line to the 20.
  EXPECT_EQ(model().presenterOpacity.get(), 0.1);
  EXPECT_EQ(manager->subscriberCount(), 0u);
  model().cameraEnabled = !camera;
  EXPECT_EQ(peer->lines().size(), 20u);
  EXPECT_EQ(manager->connection().state(), StreamDeckConnection::State::closed);
}

// Adds a controllable picture of what is installed: bare directories under the test's home stand
// for the application and the plug-in, and an environment variable points the application lookup
// there. What the machine really has installed then plays no part.
class StreamDeckAlerts : public StreamDeckManagerTest {
 protected:
  void SetUp() override {
    StreamDeckManagerTest::SetUp();
    applications = velto::testing::homeDir() / "Applications";
    std::filesystem::create_directories(applications);
    setenv("VELTO_APPLICATIONS_DIR", applications.c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a value left behind would reach later
    // tests.
    unsetenv("VELTO_APPLICATIONS_DIR");
    StreamDeckManagerTest::TearDown();
  }
  void installStreamDeck() { std::filesystem::create_directories(applications / "Elgato Stream Deck.app"); }
  void installPlugin() {
    std::filesystem::create_directories(velto::testing::homeDir() /
                                        ".local/share/com.elgato.StreamDeck/Plugins/app.velto.velto.sdPlugin");
  }
  // The bridge is ready: the check runs a second later.
  void runInstallCheck() {
    clock.advance(StreamDeckManager::kInstallAlertDelay);
    settle();
  }
  std::filesystem::path applications;
  // The alert's message text, by which expect() ties a scripted answer to the alert it is meant
  // for.
  static constexpr const char* install = "Would you like to download the Elgato Stream Deck plugin?";
};

TEST_F(StreamDeckAlerts, TheInstallAlertComesOnlyWhenTheApplicationIsThereWithoutThePlugin) {
  makeManager();
  manager->start();
  // One millisecond short of the delay, to show that the check does not run early.
  clock.advance(999ms);
  settle();
  EXPECT_TRUE(alerts->shown().empty());
  runInstallCheck();  // no Stream Deck application
  EXPECT_TRUE(alerts->shown().empty());

  // One row of installed state, stored suppression and expected outcome. The last of the four rows
  // is the one that shows the alert: application present, plug-in absent, not suppressed.
  struct Case {
    bool application, plugin, suppressed, shown;
  };
  for (const Case c : {Case{true, true, false, false}, Case{true, false, true, false}, Case{false, false, false, false},
                       Case{true, false, false, true}}) {
    // Both directories are removed first, so a row does not inherit what the one before it
    // installed.
    std::filesystem::remove_all(velto::testing::homeDir() / ".local/share/com.elgato.StreamDeck");
    std::filesystem::remove_all(applications / "Elgato Stream Deck.app");
    if (c.application) installStreamDeck();
    if (c.plugin) installPlugin();
    platform::foundation::UserDefaults::standard()->setBool(StreamDeckManager::kSuppressInstallAlertKey, c.suppressed);
    if (c.shown) alerts->expect(install, "Close");
    // The list of shown alerts grows over the whole test, so the difference is what belongs to
    // this row.
    const auto before = alerts->shown().size();
    // Called directly, because the check that follows the bridge's start runs once per run and
    // could not serve four rows.
    manager->showInstallAlertIfNeeded();
    EXPECT_EQ(alerts->shown().size() - before, c.shown ? 1u : 0u);
  }
  const auto shown = alerts->shown().back();
  EXPECT_EQ(shown.informativeText,
            "velto has been designed to work with Elgato Stream Deck. To get the most out of velto and Stream Deck "
            "you'll need to download the plugin.");
  EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Download…", "Learn More…", "Close"}));
  ASSERT_EQ(shown.buttonDetails.size(), 3u);
  EXPECT_EQ(shown.buttonDetails[2].keyEquivalent, platform::appkit::kEscapeKeyEquivalent);
  EXPECT_TRUE(shown.showsSuppressionButton);
  // Closing the alert without ticking its check box leaves the suppression setting off.
  EXPECT_FALSE(platform::foundation::UserDefaults::standard()->boolForKey(StreamDeckManager::kSuppressInstallAlertKey));
}

TEST_F(StreamDeckAlerts, TheInstallCheckRunsOncePerRunAndStoresTheCheckBox) {
  installStreamDeck();
  makeManager();
  manager->start();
  // The last argument ticks the suppression box along with the button, and the stored setting is
  // read back below.
  alerts->expect(install, "Download…", true);
  runInstallCheck();
  ASSERT_EQ(alerts->shown().size(), 1u);
  EXPECT_TRUE(platform::foundation::UserDefaults::standard()->boolForKey(StreamDeckManager::kSuppressInstallAlertKey));
  // Without the setting nothing is opened; one line says so.
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_EQ(logLinesWith("No address is set in VELTO_STREAM_DECK_PLUGIN_URL; nothing is opened.").size(), 1u);

  // A reload: the bridge reports itself initialised again; no second check.
  platform::foundation::UserDefaults::standard()->setBool(StreamDeckManager::kSuppressInstallAlertKey, false);
  model().corvelBridgeIsInitialized = false;
  model().corvelBridgeIsInitialized = true;
  runInstallCheck();
  EXPECT_EQ(alerts->shown().size(), 1u);
}

// The settings are in the environment only while the manager is made, so the addresses must be
// read then and kept for the later clicks.
TEST_F(StreamDeckAlerts, TheButtonsOpenTheirPagesWhenTheSettingsGiveThem) {
  installStreamDeck();
  setenv(StreamDeckManager::kPluginURLSetting, "https://plugins.example/velto", 1);
  setenv(StreamDeckManager::kHelpURLSetting, "https://help.example/stream-deck", 1);
  makeManager();
  unsetenv(StreamDeckManager::kPluginURLSetting);
  unsetenv(StreamDeckManager::kHelpURLSetting);
  // Answers for three alerts in a row, one per call in the loop. "Close" opens nothing, which is
  // why two addresses are expected from three alerts.
  alerts->expect(install, "Download…");
  alerts->expect(install, "Learn More…");
  alerts->expect(install, "Close");
  for (int i = 0; i < 3; ++i) manager->showInstallAlertIfNeeded();
  EXPECT_EQ(opener->opened,
            (std::vector<std::string>{"https://plugins.example/velto", "https://help.example/stream-deck"}));
  EXPECT_EQ(alerts->pendingCount(), 0u);
}

TEST_F(StreamDeckAlerts, TheUpdateAlertComesOnceForAMismatchOrATimeOutAndNeverForABadReply) {
  makeManager();
  // The callback takes errors as exception pointers, so the handshake error cases are wrapped
  // here.
  const auto error = [](StreamDeckMessage::Error::Case c) {
    return std::make_exception_ptr(StreamDeckMessage::Error(c));
  };
  // Plays the connection's part by calling the manager's error callback directly. Neither a
  // malformed reply nor an invalid state says that the plug-in is out of date, so no alert may
  // follow.
  manager->connection(manager->connection(), error(StreamDeckMessage::Error::invalidHandshakeReply));
  manager->connection(manager->connection(),
                      std::make_exception_ptr(StreamDeckConnection::Error(StreamDeckConnection::Error::invalidState)));
  settle();
  EXPECT_TRUE(alerts->shown().empty());
  alerts->expect("Stream Deck Plugin Needs Update", "OK");
  manager->connection(manager->connection(), error(StreamDeckMessage::Error::apiMismatch));
  // The alert must not open inside the callback, where it would hold up the connection's own work.
  // It appears once settle() has run the queued task.
  EXPECT_TRUE(alerts->shown().empty()) << "in a task of its own";
  settle();
  ASSERT_EQ(alerts->shown().size(), 1u);
  EXPECT_EQ(alerts->shown()[0].informativeText,
            "Please update the velto Stream Deck Plugin from the Elgato Stream Deck app");
  EXPECT_TRUE(manager->hasShownUpdateAlert());
  // Both kinds of error that call for an update are tried again after the first alert, and the
  // shown flag must stop both.
  manager->connection(manager->connection(), error(StreamDeckMessage::Error::handshakeTimedOut));
  manager->connection(manager->connection(), error(StreamDeckMessage::Error::apiMismatch));
  settle();
  EXPECT_EQ(alerts->shown().size(), 1u);

  // A real time-out over the wire reaches the same alert (already shown: nothing more).
  manager->start();
  // The handshake has to be on its way before the clock moves, so that the advance meets a
  // time-out already running. The peer leaves it unanswered.
  ASSERT_TRUE(pumpUntil([&] { return peer->lines().size() == 1; }));
  clock.advance(StreamDeckConnection::handshakeTimeout);
  settle();
  EXPECT_EQ(alerts->shown().size(), 1u);
}

}  // namespace
