/*
 * Checks the desktop entry that makes the application the handler of its URL scheme. Each test
 * writes a small bundle into the temporary home, runs the code on it, and reads back the entry
 * file and the calls made to xdg-mime. That tool is replaced by a script placed first in PATH, so
 * the machine's real settings are neither asked nor changed.
 */
#include "app/Application/DesktopEntry.h"

#include "app/Logger/tests/LoggerFixture.h"

#include <cstdlib>
#include <fstream>

namespace {

class DesktopEntryTest : public LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    home = velto::testing::homeDir();
    // An xdg-mime that records its calls and answers the query with $FAKE_HANDLER.
    std::filesystem::create_directories(home / "bin");
    // Without FAKE_HANDLER the query prints nothing and still exits with 0, which stands for a
    // scheme that has no handler yet.
    std::ofstream(home / "bin/xdg-mime") << "#!/bin/sh\necho \"$@\" >> '" << (home / "calls.txt").string()
                                         << "'\n[ \"$1\" = query ] && [ -n \"$FAKE_HANDLER\" ] && echo "
                                            "\"$FAKE_HANDLER\"\nexit 0\n";
    std::filesystem::permissions(home / "bin/xdg-mime", std::filesystem::perms(0755));
    // The old value is kept for TearDown, with a usual default in case PATH is not set at all.
    path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", ((home / "bin").string() + ":" + path).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("FAKE_HANDLER");
    setLoggerForTesting(nullptr);
  }

  // Only the folders and the Info.json are made. The executable itself does not exist, and the
  // entry is written all the same.
  platform::foundation::Bundle bundle(const std::string& folderName, const std::string& info) {
    const auto folder = home / folderName;
    std::filesystem::create_directories(folder / "Contents/MacOS");
    std::ofstream(folder / "Contents/Info.json") << info;
    return platform::foundation::Bundle(folder);
  }

  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path home;
  std::string path;
  // The second scheme contains a space, so it must be dropped from the list and from the entry's
  // MimeType line.
  const std::string info = R"({"CFBundleIdentifier": "app.velto.corvel", "CFBundleExecutable": "Velto",
      "CFBundleURLTypes": [{"CFBundleURLName": "Velto", "CFBundleURLSchemes": ["velto-corvel", "bad scheme"]}]})";
};

TEST_F(DesktopEntryTest, TheEntryNamesTheExecutableAndTheScheme) {
  const auto b = bundle("Velto.app", info);
  EXPECT_EQ(DesktopEntry::urlSchemes(b), std::vector<std::string>{"velto-corvel"});
  DesktopEntry::keep(b);
  const auto entry = home / ".local/share/applications/app.velto.corvel.desktop";
  EXPECT_EQ(read(entry), "[Desktop Entry]\nType=Application\nName=Velto\nExec=\"" +
                             (home / "Velto.app/Contents/MacOS/Velto").string() +
                             "\" %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/velto-corvel;\n");
  // No handler yet: ours becomes the default.
  EXPECT_EQ(read(home / "calls.txt"),
            "query default x-scheme-handler/velto-corvel\n"
            "default app.velto.corvel.desktop x-scheme-handler/velto-corvel\n");

  // Another handler is set: it stays.
  std::filesystem::remove(home / "calls.txt");
  ::setenv("FAKE_HANDLER", "other.desktop", 1);
  // With another default in place only the query is made. The call list was removed first because
  // the script appends to it.
  DesktopEntry::keep(b);
  EXPECT_EQ(read(home / "calls.txt"), "query default x-scheme-handler/velto-corvel\n");
}

TEST_F(DesktopEntryTest, PathsAreQuotedAndEscapedAndNothingHappensWithoutSchemes) {
  // The path holds each character that needs care. In the Exec line $, the double quote and the
  // backquote each get two backslashes, a percent sign is doubled so that it is not read as a
  // field code, and one backslash becomes four: once escaped for the quotes and once more for the
  // entry's string value.
  const auto text = *DesktopEntry::contents("/a b/$x\"`%\\/Velto", {"velto-corvel"});
  const auto exec = text.find("Exec=");
  EXPECT_EQ(text.substr(exec, text.find('\n', exec) - exec), R"(Exec="/a b/\\$x\\"\\`%%\\\\/Velto" %u)");
  // A line break in the path would split the Exec line, so no contents are returned.
  EXPECT_FALSE(DesktopEntry::contents("/a\nb/Velto", {"velto-corvel"}));
  // This bundle declares no URL types, so keep stops before it calls xdg-mime or creates the
  // applications folder.
  DesktopEntry::keep(bundle("Plain.app", R"({"CFBundleIdentifier": "app.velto.corvel", "CFBundleExecutable": "V"})"));
  EXPECT_FALSE(std::filesystem::exists(home / "calls.txt"));
  EXPECT_FALSE(std::filesystem::exists(home / ".local/share/applications"));
}

}  // namespace
