/*
 * These tests drive the toggle and both menu functions against a recording host bridge and a
 * captured log. The fixture installs its logger, bridge and architecture as process-wide
 * replacements and takes them out again after each test. One test follows the switch through the
 * stored default, the check mark and the bridge; the other runs a table of titles and
 * architectures and compares the exact log lines.
 */
#include "app/PerformanceMenu/BalancedMode.h"

#include "app/Application/tests/RecordingHostBridge.h"
#include "app/Logger/tests/LoggerFixture.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using platform::appkit::ControlStateValue;
using platform::appkit::MenuItem;

class BalancedModeTest : public LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    HostBridgeInterface::setCurrent(bridge);
    // A fixed architecture keeps the results independent of the machine running the tests.
    setArchitectureForTesting("x86_64");
  }
  void TearDown() override {
    // The override is a static that outlives the fixture, so it has to be emptied here or it would
    // reach later tests.
    setArchitectureForTesting("");
    HostBridgeInterface::setCurrent(nullptr);
    setLoggerForTesting(nullptr);
  }

  int errorLines(const std::string& text) {
    int count = 0;
    for (const auto& line : fileMessages())
      if (line == "[ERROR] [BalancedMode] " + text) ++count;
    return count;
  }

  std::shared_ptr<RecordingHostBridge> bridge = std::make_shared<RecordingHostBridge>();
};

TEST_F(BalancedModeTest, EachToggleStoresTheSwitchAndReloadsWithItsFrameRate) {
  auto item = MenuItem::make("Balanced Mode", "toggleBalancedMode:");
  EXPECT_TRUE(validateAsBalancedModeMenuItem(*item));
  EXPECT_EQ(item->state(), ControlStateValue::off);
  // Validation only reads the switch; it must not ask the host for a reload.
  EXPECT_TRUE(bridge->balancedModes.empty());

  EXPECT_EQ(BalancedMode::toggle(), BalancedMode::State::on);
  EXPECT_TRUE(platform::foundation::UserDefaults::standard()->boolForKey(kBalancedModeKey));
  EXPECT_TRUE(validateAsBalancedModeMenuItem(*item));
  EXPECT_EQ(item->state(), ControlStateValue::on);

  EXPECT_EQ(BalancedMode::toggle(), BalancedMode::State::off);
  EXPECT_FALSE(platform::foundation::UserDefaults::standard()->boolForKey(kBalancedModeKey));
  // One entry per toggle, in order: on, then off. The validations in between added none.
  EXPECT_EQ(bridge->balancedModes, (std::vector<bool>{true, false}));

  // Without a browser host to reload, the switch still flips.
  HostBridgeInterface::setCurrent(nullptr);
  EXPECT_EQ(BalancedMode::toggle(), BalancedMode::State::on);
  EXPECT_TRUE(platform::foundation::UserDefaults::standard()->boolForKey(kBalancedModeKey));
}

TEST_F(BalancedModeTest, TitlesAndTheArchitectureDecide) {
  // `error` is the line expected from the Balanced Mode item alone, null for none. The Performance
  // item's line is derived from its title further down.
  struct Case {
    const char* architecture;
    const char* performanceTitle;
    const char* balancedTitle;
    bool performanceHidden, balancedEnabled;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"x86_64", "Performance", "Balanced Mode", false, true, nullptr},
      {"arm64", "Performance", "Balanced Mode", true, false, "Balanced Mode is not supported on this platform."},
      {"x86_64", "performance", "balanced mode", false, false, "Is not Balanced Mode menu item."},
      {"arm64", "Leistung", "Ausgewogener Modus", false, false, "Is not Balanced Mode menu item."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.performanceTitle) + " on " + c.architecture);
    setArchitectureForTesting(c.architecture);
    settle();
    // The log keeps growing across the rows, so each row compares only the lines added after this
    // point.
    const auto before = fileMessages().size();
    auto performance = MenuItem::make(c.performanceTitle);
    updateAsPerformanceMenuItem(*performance);
    EXPECT_EQ(performance->isHidden(), c.performanceHidden);
    auto balanced = MenuItem::make(c.balancedTitle, "toggleBalancedMode:");
    EXPECT_EQ(validateAsBalancedModeMenuItem(*balanced), c.balancedEnabled);
    // The second call shows that validating leaves the answer unchanged and logs its error again.
    EXPECT_EQ(validateAsBalancedModeMenuItem(*balanced), c.balancedEnabled);
    const auto lines = fileMessages();
    std::vector<std::string> added(lines.begin() + static_cast<long>(before), lines.end());
    std::vector<std::string> expected;
    if (std::string(c.performanceTitle) != "Performance")
      expected.push_back("[ERROR] [BalancedMode] Is not Performance menu item.");
    if (c.error) {
      // On every validation.
      expected.push_back(std::string("[ERROR] [BalancedMode] ") + c.error);
      expected.push_back(std::string("[ERROR] [BalancedMode] ") + c.error);
    }
    // The order counts too. The "Leistung" row expects three lines: one from the Performance item,
    // then two from the validations.
    EXPECT_EQ(added, expected);
  }
}

}  // namespace
