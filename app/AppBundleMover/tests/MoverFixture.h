#pragma once

#include "app/AppBundleMover/BundleMove.h"
#include "app/AppBundleMover/TerminateAndLaunch.h"
#include "app/Logger/tests/LoggerFixture.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PrivilegedRunner.h"
#include "platform/foundation/testing/ScriptedPrivilegedRunner.h"

#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline fs::path writeScript(const fs::path& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Waits, for at most ten seconds, until the file exists: another process writes it.
inline bool waitForFile(const fs::path& path) {
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Every entry below the folder with its contents (a folder as "<dir>"), links not followed.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), folder).native();
    entries[name] = it->is_directory() ? "<dir>" : readFile(it->path());
  }
  return entries;
}

inline bool hasAttribute(const fs::path& path, const char* name) {
  return ::lgetxattr(path.c_str(), name, nullptr, 0) >= 0;
}

inline bool setAttribute(const fs::path& path, const char* name) {
  return ::lsetxattr(path.c_str(), name, "0081;00000000;Safari;", 21, 0) == 0;
}

// A logger, the home's Applications folder, the platform application with a recording exit
// handler, a scripted privileged runner and a relaunch "shell" that only records its arguments,
// each ended by a NUL, in `relaunchRecord`.
class MoverFixture : public LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    platform::appkit::Application::setExitHandler([this](int status) { exits.push_back(status); });
    writeScript(home / "bin/relaunch-sh",
                "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$0.tmp\"\nmv \"$0.tmp\" \"" +
                    relaunchRecord.native() + "\"");
    setRelaunchShellForTesting(home / "bin/relaunch-sh");
  }

  void TearDown() override {
    // A relaunch shell still running would write into the home after it is gone.
    if (!exits.empty()) relaunchArguments();
    setRelaunchShellForTesting({});
    BundleExtensions::setWritableTestForTesting(nullptr);
    platform::appkit::Application::setExitHandler(nullptr);
    platform::foundation::Bundle::setMain(nullptr);
    settle();
    setLoggerForTesting(nullptr);
  }

  // A bundle folder with an information dictionary and one file inside.
  static fs::path makeBundle(const fs::path& path, const std::string& info = R"({"CFBundleVersion":"120"})") {
    writeFile(path / "Contents/Info.json", info);
    writeFile(path / "Contents/MacOS/Velto", "binary of " + path.filename().native());
    return path;
  }

  void useMainBundle(const fs::path& path) {
    platform::foundation::Bundle::setMain(std::make_shared<const platform::foundation::Bundle>(path));
  }

  // The arguments the relaunch shell got, once it has run.
  std::vector<std::string> relaunchArguments() {
    std::vector<std::string> lines;
    if (!waitForFile(relaunchRecord)) return lines;
    std::istringstream in(readFile(relaunchRecord));
    for (std::string line; std::getline(in, line, '\0');) lines.push_back(line);
    return lines;
  }

  fs::path home = velto::testing::homeDir();
  fs::path applications = home / "Applications";
  fs::path relaunchRecord = home / "relaunch-record";
  std::vector<int> exits;
  std::shared_ptr<platform::foundation::testing::ScriptedPrivilegedRunner> runner =
      std::make_shared<platform::foundation::testing::ScriptedPrivilegedRunner>();
  platform::foundation::ScopedPrivilegedRunner runnerScope{runner};
};
