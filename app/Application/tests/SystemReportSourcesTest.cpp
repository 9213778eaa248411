/*
 * Checks the text of the system report when its facts come from SystemReportSources, first from
 * the page and then from a device manager. SetUp installs the sources in SystemReporter, and
 * TearDown takes them out again. A test changes the page's values or the devices' states, calls
 * reportLines() for a fresh report, and picks single lines out of it by label.
 */
#include "app/Application/SystemReportSources.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/Browser/Browser.h"
#include "app/DeviceManager/RecordingDeviceManager.h"
#include "app/Interop/tests/ShellHostFixture.h"
#include "platform/concurrency/SerialExecutor.h"

namespace {

class SystemReportSourcesTest : public shelltesting::ShellHostFixture {
 protected:
  void SetUp() override {
    ShellHostFixture::SetUp();
    SystemReporter::setInfoSources(std::make_shared<SystemReportSources>(browser));
  }
  void TearDown() override {
    // The sources are set through a static call and would outlive this fixture, so they are
    // removed before the host they read from is torn down.
    SystemReporter::setInfoSources(nullptr);
    ShellHostFixture::TearDown();
  }

  std::vector<std::string> reportLines() {
    platform::concurrency::SerialExecutor executor;
    // A failure while the report is generated comes out of await as an exception, which the
    // failing-query case below relies on.
    const std::string text = await(executor.executor(), SystemReporter::generateReport());
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Searching backwards from position 0 can match only at the start of a line, so "Camera: " does
  // not pick up "Virtual Camera: Unknown". When no line matches, "(none)" makes the comparison
  // fail with readable text.
  static std::string lineStarting(const std::vector<std::string>& lines, const std::string& label) {
    for (const auto& line : lines)
      if (line.rfind(label, 0) == 0) return line;
    return "(none)";
  }
};

TEST_F(SystemReportSourcesTest, ThePagesFactsOnceItIsReadyAndAFailingQueryFailsTheReport) {
  openMainWindow();
  // The window is open but bridgeInitialized() has not been called, so the report falls back to
  // "Not signed in" and "(uninitialized)".
  auto lines = reportLines();
  EXPECT_EQ(lineStarting(lines, "Email: "), "Email: Not signed in");
  EXPECT_NE(lineStarting(lines, "Version: ").find(" (uninitialized) "), std::string::npos);
  EXPECT_EQ(lineStarting(lines, "Virtual Camera: "), "Virtual Camera: Unknown");

  page.values["userId"] = "u1";
  page.values["userEmail"] = "u1@example.com";
  page.values["audioDevice"] = "Mic";
  page.values["videoDevice"] = "Cam";
  // From here the page counts as ready, and its build "b42" takes the place of "(uninitialized)"
  // in the version line.
  bridgeInitialized("b42");
  lines = reportLines();
  EXPECT_EQ(lineStarting(lines, "Active Microphone: "), "Active Microphone: Mic");
  EXPECT_EQ(lineStarting(lines, "Active Camera: "), "Active Camera: Cam");
  EXPECT_EQ(lineStarting(lines, "Email: "), "Email: u1@example.com");
  EXPECT_EQ(lineStarting(lines, "ID: "), "ID: u1");
  EXPECT_NE(lineStarting(lines, "Version: ").find(" b42 "), std::string::npos);

  // A number where text is expected makes the user ID query fail, and the whole report fails with
  // it instead of leaving out one line.
  page.values["userId"] = 5;
  try {
    reportLines();
    ADD_FAILURE() << "no failure";
  } catch (const Browser::Error& error) {
    EXPECT_STREQ(error.what(), "Failed getting logged in user ID: Mismatched return types.");
  }
}

TEST_F(SystemReportSourcesTest, TheDeviceFactsComeFromTheDeviceManager) {
  auto devices = std::make_shared<RecordingDeviceManager>();
  devices->camera()->setStatus(platform::avfoundation::AuthorizationStatus::authorized);
  devices->microphone()->setStatus(platform::avfoundation::AuthorizationStatus::denied);
  // Replaces the sources from SetUp with ones that also know the device manager; the browser stays
  // the same.
  SystemReporter::setInfoSources(std::make_shared<SystemReportSources>(browser, devices));
  auto lines = reportLines();
  EXPECT_EQ(lineStarting(lines, "Camera: "), "Camera: Authorized");
  EXPECT_EQ(lineStarting(lines, "Microphone: "), "Microphone: Denied");
  EXPECT_EQ(lineStarting(lines, "Virtual Camera: "), "Virtual Camera: Unknown");

  // Without a device manager (gone, or none given) the three say "Unknown".
  devices.reset();
  // The sources were not installed again. The test held the last owning reference, so "Unknown"
  // also shows that they do not keep the device manager alive.
  lines = reportLines();
  EXPECT_EQ(lineStarting(lines, "Camera: "), "Camera: Unknown");
  EXPECT_EQ(lineStarting(lines, "Microphone: "), "Microphone: Unknown");
}

}  // namespace
