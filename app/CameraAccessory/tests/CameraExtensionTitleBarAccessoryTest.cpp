// The camera title-bar accessory over a camera state and a support-view flag of the test's, in a
// bundle with our interface file and, where a case asks, the catalogue's images and colours.

#include "app/CameraAccessory/CameraExtensionTitleBarAccessoryViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/Application/tests/RecordingHostBridge.h"
#include "app/Interop/tests/RecordingShellBridgeDelegate.h"
#include "packages/Common/BaseError.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Window.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/observe/CurrentValueSubject.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::appkit::Color;
using platform::appkit::ImageSymbolConfiguration;
using State = CameraExtensionTitleBarAccessoryViewController::State;

// One name fills the client's localized name and its details, so client("zoom.us", 1) gets the
// identifier "com.example.zoom.us". Two calls with the same arguments have to compare equal: the
// repeated-state test builds its client afresh for the second send.
CameraClient client(std::string appName, std::int32_t pid) {
  CameraClient c;
  c.localizedName = appName;
  c.pid = pid;
  c.details = {"com.example." + appName, appName};
  return c;
}

// The expected value for an icon's or chevron's symbol configuration. Tests compare whole
// configurations, so an extra or missing colour fails as a wrong one does.
ImageSymbolConfiguration palette(std::vector<Color> colors) {
  return ImageSymbolConfiguration::configurationWithPaletteColors(std::move(colors));
}

// Each test sets the subjects, calls load() and reads the outlets. The bundle and the host bridge
// are process-wide, so SetUp installs them before an accessory exists and TearDown takes them away
// again.
class AccessoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = velto::testing::homeDir() / "Velto.app";
    resources = bundle / "Contents" / "Resources";
    std::filesystem::create_directories(resources);
    std::ofstream(bundle / "Contents" / "Info.json") << R"({"CFBundleIdentifier": "app.velto.corvel"})";
    // copy_file throws when its target exists, so the home directory must hold no copy from an
    // earlier test.
    std::filesystem::copy_file(ACCESSORY_INTERFACE_FILE,
                               resources / "CameraExtensionTitleBarAccessoryViewController.json");
    // Has to come before load(): the accessory's interface file is found in the main bundle under
    // its nibName.
    platform::foundation::Bundle::setMain(std::make_shared<platform::foundation::Bundle>(bundle));
    HostBridgeInterface::setCurrent(bridge);
  }
  // The accessory goes first, while the bridge and the bundle it was made with are still in place;
  // then the windows a test left open are closed.
  void TearDown() override {
    accessory.reset();
    for (const auto& w : platform::appkit::Application::shared().orderedWindows()) w->close();
    HostBridgeInterface::setCurrent(nullptr);
    platform::foundation::Bundle::setMain(nullptr);
  }

  // The catalogue's three images and three colours.
  void addAssets() {
    std::filesystem::create_directories(resources / "Symbols");
    // Tests check an image's name and not its pixels, so one tiny picture, turned from TIFF to
    // PNG, serves for all three files.
    const auto image = platform::appkit::Image::filled({2, 2}, {0, 0, 0, 255});
    const auto png = platform::appkit::BitmapImageRep::imageRep(*image->tiffRepresentation())
                         ->representation(platform::appkit::BitmapImageRep::FileType::png);
    for (const char* name : {"Connected", "NotConnected", "SettingsOnOff"})
      std::ofstream(resources / "Symbols" / (std::string(name) + ".png"), std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // The components here must agree with the success, secondary and action colours that the table
    // test expects.
    std::ofstream(resources / "Colors.json") << R"({"Colors/ActionSuccess": {"red": 0, "green": 1, "blue": 0},
        "Colors/ContentSecondary": {"red": 0.5, "green": 0.5, "blue": 0.5},
        "Colors/ActionSecondary": {"red": 0, "green": 0, "blue": 1}})";
  }

  // Both publishers give their current value on subscription, so a state sent before load() is
  // what the fresh accessory shows. The outlets are null until loadViewIfNeeded() has connected
  // them. The click callback is left empty on purpose, which sends clicks through the recording
  // bridge.
  void load() {
    CameraExtensionTitleBarAccessoryViewController::Dependencies dependencies;
    dependencies.states = states.publisher();
    dependencies.webAppSupportViewIsHidden = supportViewHidden.publisher();
    // The set merges equal names: three "zoom.us" clients give one title and so "Connected to
    // ...", while two different names give "Multiple apps connected". The dereference relies on
    // client() having filled the name.
    dependencies.applicationTitles = [](const std::vector<CameraClient>& clients) {
      std::set<std::string> titles;
      for (const auto& c : clients) titles.insert(*c.localizedName);
      return titles;
    };
    // One renamed application is enough to show that the message uses the mapped title and not the
    // raw name.
    dependencies.applicationTitle = [](const std::string& name) { return name == "zoom.us" ? "Zoom" : name; };
    accessory = CameraExtensionTitleBarAccessoryViewController::make(std::move(dependencies));
    accessory->loadViewIfNeeded();
  }

  // Looks at the view's direct children only and gives the first button, or null when there is
  // none.
  std::shared_ptr<platform::appkit::Button> transparentButton() const {
    for (const auto& view : accessory->view()->subviews())
      if (auto button = std::dynamic_pointer_cast<platform::appkit::Button>(view)) return button;
    return nullptr;
  }

  std::filesystem::path bundle;
  std::filesystem::path resources;
  std::shared_ptr<RecordingHostBridge> bridge = std::make_shared<RecordingHostBridge>();
  platform::observe::CurrentValueSubject<State> states{State::unknown()};
  // Hidden at the start, so the chevron first points down.
  platform::observe::CurrentValueSubject<bool> supportViewHidden{true};
  // Null until a test loads it; the table test uses that to load once for all its rows.
  std::shared_ptr<CameraExtensionTitleBarAccessoryViewController> accessory;
};

// Runs one accessory through a table of states, first with an empty catalogue and then with the
// assets added. The assets stay in the bundle once written, so the rows without them have to run
// first.
TEST_F(AccessoryTest, EachStateHasItsIconColourAndMessageWithAndWithoutAssets) {
  const Color red = Color::systemRedColor();
  const Color yellow = Color::systemYellowColor();
  const Color green = Color::systemGreenColor();
  const Color text = Color::textColor();
  // The text given here must reappear in the error row's message, after "velto camera error: ".
  const auto error = std::make_exception_ptr(Common::PlatformError("SomeDomain", 4, {}, "The device went away."));
  struct Case {
    const char* name;
    State state;
    bool assets;
    const char* asset;   // the asset image, or null
    const char* symbol;  // else the fallback symbol, or null for no image
    std::vector<Color> palette;
    Color color;
    std::string message;
  };
  // A catalogue colour is compared by name and components. Its alpha is expected to be 1 although
  // the file gives none.
  const Color success{"Colors/ActionSuccess", 0, 1, 0, 1};
  const Color secondary{"Colors/ContentSecondary", 0.5, 0.5, 0.5, 1};
  const Color action{"Colors/ActionSecondary", 0, 0, 1, 1};
  // Rows with assets but a null asset image, such as error and requires reboot, expect the system
  // symbol even with the catalogue present. The rows for no clients show that the message depends
  // on the client list while the fallback symbol and its palette are those of a connected camera.
  const std::vector<Case> cases = {
      {"unknown", State::unknown(), true, nullptr, nullptr, {}, action, ""},
      {"unknown, no assets", State::unknown(), false, nullptr, nullptr, {}, text, ""},
      {"three clients of one app",
       State::installed({client("zoom.us", 1), client("zoom.us", 2), client("zoom.us", 3)}),
       true,
       "Symbols/Connected",
       nullptr,
       {},
       success,
       "Connected to Zoom"},
      {"two apps, no assets",
       State::installed({client("zoom.us", 1), client("Photo Booth", 2)}),
       false,
       nullptr,
       "checkmark.circle",
       {green},
       text,
       "Multiple apps connected"},
      {"no clients", State::installed({}), true, "Symbols/NotConnected", nullptr, {}, secondary, "No apps connected"},
      {"no clients, no assets",
       State::installed({}),
       false,
       nullptr,
       "checkmark.circle",
       {green},
       text,
       "No apps connected"},
      {"error",
       State::error(error),
       true,
       nullptr,
       "exclamationmark.octagon.fill",
       {text, red},
       red,
       "velto camera error: The device went away."},
      {"not installed",
       State::notInstalled(),
       true,
       "Symbols/SettingsOnOff",
       nullptr,
       {},
       action,
       "Enable the velto camera"},
      {"awaiting approval, no assets",
       State::awaitingUserApproval(),
       false,
       nullptr,
       "info.circle",
       {green},
       text,
       "Enable the velto camera"},
      {"uninstalling", State::uninstalling(), false, nullptr, "info.circle", {green}, text, "Enable the velto camera"},
      {"installing",
       State::installing(),
       true,
       "Symbols/SettingsOnOff",
       nullptr,
       {},
       action,
       "The velto camera is installing\u2026"},
      {"requires reboot",
       State::requiresReboot(),
       true,
       nullptr,
       "exclamationmark.triangle",
       {yellow},
       yellow,
       "Reboot to use the velto camera"},
      {"needs update",
       State::needsUpdate(),
       true,
       nullptr,
       "exclamationmark.triangle",
       {yellow},
       yellow,
       "Update the velto camera"},
  };
  // The accessory already exists when the second pass adds the files, so those rows also show that
  // images and colours are looked up at the state change and not once at load.
  for (const bool withAssets : {false, true}) {
    if (withAssets) addAssets();
    for (const auto& c : cases) {
      if (c.assets != withAssets) continue;
      SCOPED_TRACE(c.name);
      // Through another state first, so that each case is a change.
      states.send(State::installing());
      // For the installing row the send before this one is the change and this one repeats it.
      states.send(c.state);
      // Only the first row loads, and gets its state as the current value; later rows arrive as
      // changes to a loaded view.
      if (!accessory) load();
      const bool unknown = c.state.stateCase() == State::Case::unknown;
      EXPECT_EQ(accessory->indicatorImageView()->isHidden(), unknown);
      EXPECT_EQ(accessory->disclosureImageView()->isHidden(), unknown);
      const auto& image = accessory->indicatorImageView()->image();
      if (!c.asset && !c.symbol) {
        EXPECT_EQ(image, nullptr);
      } else {
        // An assertion rather than an expectation, because the next lines dereference the image.
        ASSERT_TRUE(image);
        // An asset has a name and no symbol name, a system symbol the reverse. Checking both, one
        // against the empty string, catches an image of the wrong kind.
        EXPECT_EQ(image->name(), c.asset ? c.asset : "");
        EXPECT_EQ(image->symbolName(), c.symbol ? c.symbol : "");
        if (c.symbol) EXPECT_EQ(image->symbolConfiguration(), palette(c.palette));
      }
      EXPECT_EQ(accessory->messageLabel()->textColor(), c.color);
      EXPECT_EQ(accessory->messageLabel()->stringValue(), c.message);
      // The chevron takes the message's colour alone: in the error row the icon has two colours,
      // text and red, but the chevron just red.
      EXPECT_EQ(accessory->disclosureImageView()->image()->symbolConfiguration(), palette({c.color}));
    }
  }
}

TEST_F(AccessoryTest, TheSameStateTwiceChangesNothingTheSecondTime) {
  states.send(State::installed({client("zoom.us", 1)}));
  load();
  EXPECT_EQ(accessory->messageLabel()->stringValue(), "Connected to Zoom");
  // A marker that any update of the label would overwrite. It survives the equal state below and
  // is replaced by the two-application state, which shows that the subscription still works.
  accessory->messageLabel()->setStringValue("untouched");
  states.send(State::installed({client("zoom.us", 1)}));
  EXPECT_EQ(accessory->messageLabel()->stringValue(), "untouched");
  states.send(State::installed({client("zoom.us", 1), client("Photo Booth", 2)}));
  EXPECT_EQ(accessory->messageLabel()->stringValue(), "Multiple apps connected");
}

// The flag picks the chevron's symbol and the state its colour. The steps change one at a time and
// check both, so an update that forgot the other half would fail.
TEST_F(AccessoryTest, TheChevronFollowsTheSupportViewInTheMessagesColour) {
  states.send(State::requiresReboot());
  load();
  // Reads the outlet afresh at each call, since an update may put a new image there.
  const auto chevron = [&] { return accessory->disclosureImageView()->image(); };
  EXPECT_EQ(chevron()->symbolName(), "chevron.down");
  EXPECT_EQ(chevron()->symbolConfiguration(), palette({Color::systemYellowColor()}));
  supportViewHidden.send(false);
  EXPECT_EQ(chevron()->symbolName(), "chevron.up");
  EXPECT_EQ(chevron()->symbolConfiguration(), palette({Color::systemYellowColor()}));
  // A later state recolours the same chevron.
  states.send(State::error(std::make_exception_ptr(Common::PlatformError("D", 1, {}, "x"))));
  EXPECT_EQ(chevron()->symbolName(), "chevron.up");
  EXPECT_EQ(chevron()->symbolConfiguration(), palette({Color::systemRedColor()}));
  supportViewHidden.send(true);
  EXPECT_EQ(chevron()->symbolName(), "chevron.down");
  EXPECT_EQ(chevron()->symbolConfiguration(), palette({Color::systemRedColor()}));
}

// An active width constraint means a collapsed message. The limit is a window width of 700: 699
// collapses, 700 does not.
TEST_F(AccessoryTest, ANarrowWindowCollapsesTheMessage) {
  load();
  const auto& constraint = accessory->messageLabelWidthConstraint();
  ASSERT_TRUE(constraint);
  EXPECT_EQ(constraint->firstItem(), accessory->messageLabel().get());
  EXPECT_FALSE(constraint->isActive());

  // Loaded outside any window: every window's resizes count, measured on the accessory's own.
  auto window = platform::appkit::Window::create(platform::appkit::makeRect(0, 0, 900, 600));
  accessory->addToTitleBar(*window);
  EXPECT_EQ(accessory->layoutAttribute(), platform::appkit::LayoutAttribute::right);
  window->makeKeyAndOrderFront();  // appears: measured at once
  EXPECT_FALSE(constraint->isActive());
  struct Step {
    double width;
    bool collapsed;
  };
  // Each step turns the constraint over from the one before, starting from inactive at 900, so a
  // resize that went unnoticed would show.
  for (const Step step : {Step{699, true}, Step{700, false}, Step{320, true}, Step{1036, false}}) {
    SCOPED_TRACE(step.width);
    window->setFrame(platform::appkit::makeRect(0, 0, step.width, 600));
    EXPECT_EQ(constraint->isActive(), step.collapsed);
  }
  // Another window's resize measures this one's.
  auto other = platform::appkit::Window::create(platform::appkit::makeRect(0, 0, 900, 600));
  // At 400 this window would collapse the message if its own width were used; the accessory's
  // window is still 1036 wide.
  other->setFrame(platform::appkit::makeRect(0, 0, 400, 600));
  EXPECT_FALSE(constraint->isActive());

  // Off the title bar, nothing is measured.
  accessory->removeFromTitleBar();
  EXPECT_TRUE(window->titlebarAccessoryViewControllers().empty());
  // A width of 500 would activate the constraint if the accessory were still attached.
  window->setFrame(platform::appkit::makeRect(0, 0, 500, 600));
  EXPECT_FALSE(constraint->isActive());
}

// The click goes from the button through the accessory to the bridge's counter. The state is still
// unknown, so the empty message and hidden icon afterwards show that a click changes nothing in
// the accessory itself.
TEST_F(AccessoryTest, OneClickSendsOneReportToThePage) {
  load();
  const auto button = transparentButton();
  ASSERT_TRUE(button);
  EXPECT_TRUE(button->isTransparent());
  EXPECT_TRUE(button->performClick());
  EXPECT_EQ(bridge->titlebarClicks, 1);
  EXPECT_TRUE(accessory->messageLabel()->stringValue().empty());
  EXPECT_TRUE(accessory->indicatorImageView()->isHidden());
}

TEST_F(AccessoryTest, ThePlainInitialiserFollowsTheDelegatesDeviceManagerAndSupportView) {
  auto delegate = std::make_shared<RecordingShellBridgeDelegate>();
  auto& app = platform::appkit::Application::shared();
  // Must precede make(), which takes its device manager and flag from the application's delegate
  // and stops the process without a suitable one.
  app.setDelegate(delegate);
  accessory = CameraExtensionTitleBarAccessoryViewController::make();
  accessory->loadViewIfNeeded();
  EXPECT_EQ(accessory->messageLabel()->stringValue(), "");
  delegate->devices->cameraExtensionStateProvider().setState(State::requiresReboot());
  EXPECT_EQ(accessory->messageLabel()->stringValue(), "Reboot to use the velto camera");
  delegate->setWebAppSupportViewIsHidden(false);
  EXPECT_EQ(accessory->disclosureImageView()->image()->symbolName(), "chevron.up");
  transparentButton()->performClick();
  EXPECT_EQ(bridge->titlebarClicks, 1);
  // The accessory keeps the device manager's state alive after the delegate goes.
  app.setDelegate({});
  // A weak pointer does not keep the manager alive itself, so once the delegate is released the
  // check below depends on what the accessory holds.
  std::weak_ptr<RecordingDeviceManager> devices = delegate->devices;
  delegate.reset();
  EXPECT_FALSE(devices.expired());
}

}  // namespace
