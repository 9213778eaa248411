#pragma once

// What the camera host's tests share: a fake system installed for the test, a main bundle with an
// embedded extension of a chosen version, running a task and waiting for it (bounded), and a
// delegate that records what the request manager tells it.

#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionRequestManager.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Spawn.h"
#include "platform/foundation/Bundle.h"
#include "platform/systemextensions/testing/FakeSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace CameraExtensionHost::testing {

inline constexpr const char* kIdentifier = "app.velto.corvel.extension";
inline constexpr auto kPatience = std::chrono::seconds(30);

namespace se = platform::systemextensions;

// A bundle folder "Velto.app" in the test's home; with a version, it embeds the extension with
// that "CFBundleVersion".
inline std::filesystem::path makeBundle(const std::optional<std::string>& embeddedVersion,
                                        const std::string& name = "Velto.app") {
  const auto bundle = velto::testing::homeDir() / name;
  std::filesystem::create_directories(bundle / "Contents" / "MacOS");
  std::ofstream(bundle / "Contents" / "Info.json") << R"({"CFBundleIdentifier": "app.velto.corvel"})";
  if (embeddedVersion) {
    const auto extension =
        bundle / "Contents" / "Library" / "SystemExtensions" / (std::string(kIdentifier) + ".systemextension");
    std::filesystem::create_directories(extension);
    std::ofstream(extension / "Info.json")
        << R"({"CFBundleIdentifier": ")" << kIdentifier << R"(", "CFBundleVersion": ")" << *embeddedVersion << R"("})";
  }
  return bundle;
}

inline se::OSSystemExtensionProperties copy(std::string version, bool enabled, bool awaiting = false,
                                            bool uninstalling = false) {
  se::OSSystemExtensionProperties properties;
  properties.url = "/copies/" + version;
  properties.bundleIdentifier = kIdentifier;
  properties.bundleVersion = std::move(version);
  properties.bundleShortVersion = "1.0.0";
  properties.isEnabled = enabled;
  properties.isAwaitingUserApproval = awaiting;
  properties.isUninstalling = uninstalling;
  return properties;
}

// Runs the task on an executor of the test's and hands back its outcome.
template <class T>
std::future<T> launch(platform::concurrency::Task<T> task) {
  static platform::concurrency::SerialExecutor executor;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  platform::concurrency::spawn(
      executor.executor(),
      [](platform::concurrency::Task<T> task,
         std::shared_ptr<std::promise<T>> promise) -> platform::concurrency::Task<void> {
        try {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            promise->set_value();
          } else {
            promise->set_value(co_await std::move(task));
          }
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      },
      std::move(task), promise);
  return future;
}

template <class T>
T await(std::future<T> future) {
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "the task did not finish";
    std::abort();
  }
  return future.get();
}

template <class T>
T run(platform::concurrency::Task<T> task) {
  return await(launch(std::move(task)));
}

// The message of the exception the future ends with; empty when it ends with a value.
template <class T>
std::string failureOf(std::future<T> future) {
  try {
    await(std::move(future));
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

// What the manager told its delegate, in order.
class RecordingManagerDelegate final : public SystemExtensionRequestManagerDelegate {
 public:
  struct Call {
    std::string kind;  // "update", "fail", "replace"
    std::string text;  // the state's description, the error's localized description, the versions
  };

  void systemExtensionRequestManagerDidUpdateExtensionState(
      SystemExtensionRequestManager&, const SystemExtensionRequestManager::ExtensionState& state) override {
    add({"update", state.description()});
  }
  void systemExtensionRequestManagerDidFailWithError(SystemExtensionRequestManager&,
                                                     std::exception_ptr error) override {
    add({"fail", Common::localizedDescription(error)});
  }
  void systemExtensionRequestManagerReplacesExtension(SystemExtensionRequestManager&,
                                                      const OSSystemExtensionProperties& existing,
                                                      const OSSystemExtensionProperties& extension) override {
    add({"replace", existing.bundleVersion + " -> " + extension.bundleVersion});
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits (bounded) until at least `count` calls came.
  std::vector<Call> waitForCalls(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  void add(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
};

inline bool operator==(const RecordingManagerDelegate::Call& a, const RecordingManagerDelegate::Call& b) {
  return a.kind == b.kind && a.text == b.text;
}

inline std::ostream& operator<<(std::ostream& out, const RecordingManagerDelegate::Call& call) {
  return out << call.kind << "(" << call.text << ")";
}

// A fake system and a main bundle that embeds version "1", for one test.
class FakeSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::foundation::Bundle::setMain(std::make_shared<platform::foundation::Bundle>(makeBundle("1")));
  }
  void TearDown() override { platform::foundation::Bundle::setMain(nullptr); }

  std::shared_ptr<se::testing::FakeSystem> system_ = std::make_shared<se::testing::FakeSystem>();
  se::ScopedSystem installed_{system_};
};

}  // namespace CameraExtensionHost::testing
