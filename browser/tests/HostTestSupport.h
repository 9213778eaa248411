#pragma once

// Shared pieces of the browser host's tests: the runtime on a manual clock, the lifetime
// context started from a chosen argv, a root-window manager double, browsers outside Views and
// resource packs written with minizip.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/CEFLifetimeContext.h"
#include "browser/testing/FakeRootWindowManager.h"
#include "platform/concurrency/Clock.h"
#include "runtime/include/CefBrowser.h"
#include "runtime/include/CefClient.h"
#include "runtime/inprocess/TestDriver.h"

namespace client::testing {

struct PackEntry {
  std::string name;
  std::string data;
};

// Writes a ZIP archive at path (replacing any file there).
void writePack(const std::filesystem::path& path, const std::vector<PackEntry>& entries);

// A flat bundle folder in the test's home whose resources hold nothing yet; it becomes the
// main bundle until the test ends.
std::filesystem::path makeMainBundle();

// A client that takes nothing; enough for browsers that only receive messages.
class SilentClient : public CefClient {
  IMPLEMENT_REFCOUNTING(SilentClient);
};

// A browser outside Views showing url, created at once on the UI thread.
CefRefPtr<CefBrowser> makeBrowser(const std::string& url);

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the lifetime context with argv (the program name first) and the version.
  HostBridge::CEFLifetimeContext& start(std::vector<std::string> argv, std::string version = "1.2.3");
  // Quits and runs the loop to its end (the whole shutdown); returns the loop's result.
  int runToEnd();

  std::size_t pump();
  runtime::inprocess::TestDriver& driver() { return runtime::inprocess::TestDriver::get(); }

  std::filesystem::path supportDir() const;
  std::filesystem::path launchLogFile() const { return supportDir() / "desktop-applog.txt"; }
  std::filesystem::path launchCachePath() const { return supportDir() / "cef-cache"; }

  platform::concurrency::ManualClock clock_;
  FakeRootWindowManager* manager_ = nullptr;
  std::optional<HostBridge::CEFLifetimeContext> context_;

 private:
  std::vector<std::string> argv_storage_;
  std::vector<char*> argv_;
  bool ran_ = false;
};

}  // namespace client::testing
