/*
 * Base for the picker tests: it swaps the logger, the main bundle and the screens for test ones
 * and offers short ways to build displays and windows. Content queries are answered from what
 * setContent last handed over. Replaced state is process-wide, so TearDown first finishes pending
 * main-loop work and then undoes it. A derived fixture with its own SetUp calls this one first.
 */
#pragma once

#include "app/Logger/tests/LoggerFixture.h"
#include "app/ScreenShare/ScreenShareSource.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/SheetResponder.h"
#include "platform/appkit/Window.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/screencapturekit/testing/ScriptedCaptureSource.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The picker's world in a test: the application's interface files (the repository's
// resources as the main bundle), a scripted capture source, sheets that nobody answers, one
// screen "Studio Display" numbered 5, a test logger and a manual clock. Pump the main loop
// with pump().
class PickerFixture : public LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    platform::foundation::Bundle::setMain(
        std::make_shared<platform::foundation::Bundle>(std::filesystem::path(VELTO_SOURCE_DIR) / "resources"));
    savedScreens = platform::appkit::Screen::screens();
    // The number 5 is also the default of display(), so a default display finds this screen and
    // its title, while one numbered 9 has none.
    platform::appkit::Screen::setScreens({std::make_shared<platform::appkit::Screen>(
        platform::appkit::makeRect(0, 0, 1920, 1080), "Studio Display",
        platform::appkit::Screen::DeviceDescription{{"NSScreenNumber", std::uint32_t{5}}})});
  }

  void TearDown() override {
    // Runs tasks still queued by the test while its windows exist. The second pump takes what
    // closing the windows has queued.
    pump();
    for (const auto& w : app.orderedWindows()) w->close();
    pump();
    app.setMainMenu(nullptr);
    platform::appkit::Screen::setScreens(savedScreens);
    platform::foundation::Bundle::setMain(nullptr);
    settle();
    // Comes after settling, so that late work still logs to the test's logger.
    setLoggerForTesting(nullptr);
  }

  static void pump() { platform::concurrency::MainLoop::main().runUntilIdle(); }

  // The log file's messages without their location.
  std::vector<std::string> messages() {
    std::vector<std::string> result;
    for (const auto& line : fileMessages()) {
      // Finds the end of the first bracket, then that of the second. In "[FAULT] [a.cpp:1] text"
      // the first search gives 6, the second starts at 9 and gives 16, and the message begins at
      // 18. A line without both brackets is returned whole.
      const auto end = line.find("] [");
      const auto text = end == std::string::npos ? std::string::npos : line.find("] ", end + 3);
      result.push_back(text == std::string::npos ? line : line.substr(text + 2));
    }
    return result;
  }

 public:
  static SCDisplay display(std::uint32_t id = 5, double width = 1920, double height = 1080) {
    return SCDisplay{id, platform::appkit::makeRect(0, 0, width, height)};
  }
  static SCWindow scWindow(std::uint32_t id, std::optional<std::string> title, std::optional<std::string> application,
                           platform::appkit::Rect frame = platform::appkit::makeRect(100, 100, 800, 600),
                           bool onScreen = true) {
    SCWindow w;
    w.windowID = id;
    w.title = std::move(title);
    // Without a name the window has no owning application at all, which differs from an
    // application whose name is empty.
    if (application) w.owningApplication = platform::screencapturekit::RunningApplication{*application, "", 1};
    w.frame = frame;
    w.isOnScreen = onScreen;
    return w;
  }

 protected:
  void setContent(std::vector<SCDisplay> displays, std::vector<SCWindow> windows) {
    SCShareableContentForTests content;
    content.displays = std::move(displays);
    content.windows = std::move(windows);
    // Replaces the whole content for later queries; a list already on show changes only when the
    // picker queries again.
    capture->setContent(content);
  }
  using SCShareableContentForTests = platform::screencapturekit::ShareableContent;

  platform::appkit::Application& app = platform::appkit::Application::shared();
  platform::screencapturekit::testing::ScopedCaptureSource capture;
  platform::appkit::ScopedSheetResponder sheets;
  std::vector<std::shared_ptr<platform::appkit::Screen>> savedScreens;
};
