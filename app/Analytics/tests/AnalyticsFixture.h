#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Analytics/Analytics.h"
#include "app/Analytics/AnalyticsClient.h"
#include "app/Extensions/Hardware.h"
#include "app/Logger/tests/LoggerFixture.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"
#include "platform/foundation/Bundle.h"
#include "tests/support/TestSupport.h"

// A logger on the test's file, a bundle with a version and a release track, no analytics
// settings, and the main loop on the test's thread.
class AnalyticsFixture : public LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    clearSettings();
    Hardware::resetForTesting();
    platform::concurrency::MainLoop::main().runUntilIdle();
    writeBundle(R"({"CFBundleIdentifier": "app.velto.corvel", "CFBundleVersion": "1234",
                    "ReleaseConfiguration": "beta"})");
  }

  void TearDown() override {
    Analytics::setShared(nullptr);
    platform::foundation::Bundle::setMain(nullptr);
    clearSettings();
    Hardware::resetForTesting();
    LoggerFixture::settle();
    setLoggerForTesting(nullptr);
  }

  static void clearSettings() {
    for (const char* name : {"VELTO_ANALYTICS_TOKEN_DEVELOPMENT", "VELTO_ANALYTICS_TOKEN_STAGE",
                             "VELTO_ANALYTICS_TOKEN_PRODUCTION", "VELTO_ANALYTICS_URL"})
      ::unsetenv(name);
  }

  void writeBundle(const std::string& info) {
    const auto folder = velto::testing::homeDir() / "Velto.app";
    std::filesystem::create_directories(folder / "Contents");
    std::ofstream(folder / "Contents/Info.json") << info;
    platform::foundation::Bundle::setMain(std::make_shared<platform::foundation::Bundle>(folder));
  }

  std::vector<std::string> logLinesWith(const std::string& text) {
    std::vector<std::string> lines;
    for (const auto& line : fileMessages())
      if (line.find(text) != std::string::npos) lines.push_back(line);
    return lines;
  }

  // Every operation started so far on the analytics object has ended (the main loop runs
  // meanwhile, for the page's values).
  static void settle(Analytics& analytics) {
    platform::concurrency::runBlocking(platform::concurrency::MainLoop::main().executor(), analytics.waitUntilIdle());
  }
};
