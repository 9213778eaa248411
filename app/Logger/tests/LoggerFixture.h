#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Logger/Logger.h"
#include "app/Logger/ProductionLogger.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Spawn.h"
#include "platform/oslog/Logger.h"
#include "tests/support/TestSupport.h"

// A logger on a file in the test's application folder, a manual clock (2024-01-01 00:00:00
// UTC), a recording crash-reporting client and a capture of the system log.
class LoggerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = velto::testing::homeDir() / ".local/share/velto";
    std::filesystem::create_directories(folder);
    file = folder / "desktop-applog-native.txt";
    makeLogger();
  }

  void makeLogger(bool logsDebugLevel = false) {
    logger.reset();
    ProductionLogger::Setup setup;
    setup.crashReporting = crash;
    setup.clock = &clock;
    setup.environment = "beta";
    setup.logsDebugLevel = logsDebugLevel;
    logger = std::make_shared<ProductionLogger>(file, setup);
  }

  // Every line started so far has reached its destinations.
  void settle() { platform::concurrency::runBlocking(logger->executor(), logger->waitUntilIdle()); }

  std::vector<std::string> fileLines() {
    settle();
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The file's lines without the separator and without the time stamp ("2024-01-01 00:00:00:000 ").
  std::vector<std::string> fileMessages() {
    std::vector<std::string> messages;
    for (const auto& line : fileLines()) {
      const std::string text = line.size() > 24 ? line.substr(24) : line;
      if (text != std::string(31, '-')) messages.push_back(text);
    }
    return messages;
  }

  static CallSite site(std::string file, std::string function = "run()", unsigned line = 7) {
    return CallSite(std::move(file), std::move(function), line);
  }

  platform::concurrency::ManualClock clock;
  std::shared_ptr<RecordingCrashReportingClient> crash = std::make_shared<RecordingCrashReportingClient>();
  platform::oslog::Capture systemLog{false};
  std::filesystem::path folder;
  std::filesystem::path file;
  std::shared_ptr<ProductionLogger> logger;
};
