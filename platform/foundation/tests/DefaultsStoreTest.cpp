#include "platform/foundation/DefaultsStore.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs body in a child process and returns its wait status.
template <class F>
int inChild(F&& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      body();
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

void setKey(DefaultsStore& store, const char* key, json::value value) {
  store.update([&](json::object& contents) { contents[key] = value; });
}

class FileDefaultsStoreTest : public ::testing::Test {
 protected:
  fs::path file = FileDefaultsStore::fileForDomain("app.velto.test");
  void TearDown() override { FileDefaultsStore::setBeforeReplaceHookForTesting({}); }
};

TEST_F(FileDefaultsStoreTest, DomainFileLiesInTheDefaultsFolder) {
  EXPECT_EQ(file, velto::testing::homeDir() / ".config/velto/defaults/app.velto.test.json");
  for (const char* domain : {"", ".hidden", "a/b", "../up"})
    EXPECT_THROW(FileDefaultsStore::fileForDomain(domain), std::invalid_argument) << domain;
}

TEST_F(FileDefaultsStoreTest, AnotherStoreAndAnotherProcessReadWhatWasWritten) {
  {
    FileDefaultsStore first(file);
    EXPECT_TRUE(first.load().empty());  // no file yet
    setKey(first, "balanceMode", true);
    setKey(first, "URLOverride", "https://example.com");
  }
  FileDefaultsStore second(file);
  EXPECT_EQ(second.load(), (json::object{{"balanceMode", true}, {"URLOverride", "https://example.com"}}));

  // A process started afterwards sees it, and what the process writes is seen here at once.
  int status = inChild([&] {
    FileDefaultsStore child(file);
    if (child.load().at("URLOverride") != "https://example.com") throw 1;
    setKey(child, "fromChild", 7);
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(second.load().at("fromChild"), 7);
  EXPECT_EQ(second.load().at("balanceMode"), true);
}

TEST_F(FileDefaultsStoreTest, CrashBetweenWriteAndRenameLeavesTheOldFileAndIsIgnoredLater) {
  FileDefaultsStore store(file);
  setKey(store, "Check-In", "old");
  const std::string oldText = contentsOf(file);

  int status = inChild([&] {
    FileDefaultsStore::setBeforeReplaceHookForTesting([] { ::raise(SIGKILL); });
    FileDefaultsStore child(file);
    setKey(child, "Check-In", "new");
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  const fs::path leftover = file.parent_path() / ".app.velto.test.json.tmp";
  ASSERT_TRUE(fs::exists(leftover));
  EXPECT_NE(contentsOf(leftover).find("new"), std::string::npos);
  EXPECT_EQ(contentsOf(file), oldText);
  EXPECT_EQ(FileDefaultsStore(file).load(), (json::object{{"Check-In", "old"}}));

  // The next update neither reads nor keeps the leftover.
  FileDefaultsStore later(file);
  setKey(later, "other", 1);
  EXPECT_EQ(later.load(), (json::object{{"Check-In", "old"}, {"other", 1}}));
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(FileDefaultsStoreTest, FailedReplaceKeepsTheOldContents) {
  FileDefaultsStore store(file);
  setKey(store, "a", 1);
  FileDefaultsStore::setBeforeReplaceHookForTesting([] { throw std::runtime_error("disk gone"); });
  EXPECT_THROW(setKey(store, "a", 2), std::runtime_error);
  FileDefaultsStore::setBeforeReplaceHookForTesting({});
  EXPECT_EQ(store.load().at("a"), 1);
}

TEST_F(FileDefaultsStoreTest, UpdatesFromThreadsAndProcessesNeverLoseOneAnother) {
  constexpr int kEach = 15;
  auto increment = [&](FileDefaultsStore& store) {
    for (int i = 0; i < kEach; ++i)
      store.update([](json::object& contents) {
        contents["count"] = contents.contains("count") ? contents["count"].as_int64() + 1 : 1;
      });
  };
  FileDefaultsStore shared(file);
  pid_t child = ::fork();
  if (child == 0) {
    FileDefaultsStore own(file);
    try {
      increment(own);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  std::thread a([&] { increment(shared); });
  std::thread b([&] {
    FileDefaultsStore other(file);
    increment(other);
  });
  a.join();
  b.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(shared.load().at("count"), 3 * kEach);
}

TEST_F(FileDefaultsStoreTest, UnreadableFileReadsEmptyAndIsKeptAsideOnTheNextUpdate) {
  fs::create_directories(file.parent_path());
  for (const char* bad : {"{\"truncated\": ", "[1, 2]"}) {
    std::ofstream(file) << bad;
    FileDefaultsStore store(file);
    EXPECT_TRUE(store.load().empty());
    setKey(store, "fresh", true);
    EXPECT_EQ(store.load(), (json::object{{"fresh", true}}));
    EXPECT_EQ(contentsOf(file.string() + ".unreadable"), bad);
  }
}

TEST(MemoryDefaultsStore, UpdatesInPlace) {
  MemoryDefaultsStore store(json::object{{"a", 1}});
  store.update([](json::object& contents) { contents["b"] = 2; });
  EXPECT_EQ(store.load(), (json::object{{"a", 1}, {"b", 2}}));
  EXPECT_THROW(store.update([](json::object& contents) {
    contents["c"] = 3;
    throw std::runtime_error("no");
  }),
               std::runtime_error);
  EXPECT_FALSE(store.load().contains("c"));
}

}  // namespace
}  // namespace platform::foundation
