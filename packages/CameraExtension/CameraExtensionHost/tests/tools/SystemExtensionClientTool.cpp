// velto-sysext-test-client: the camera host's request manager as a program, for the tests that
// run the real daemon. The tests copy it into a bundle's Contents/MacOS/, so that the daemon takes
// that bundle from the process's executable.
//
//   velto-sysext-test-client state | properties | activate | deactivate | watch [--updates N]
//   velto-sysext-test-client restart-alert
//
// Prints one line for the command ("state: <state>", "error: <localized description>",
// "properties: <version line> enabled=<0|1> awaiting=<0|1> uninstalling=<0|1>" per copy,
// "watching"), then every call the manager makes of its delegate ("update: <state>",
// "fail: <description>", "replace: <old> -> <new>") until N updates came (waiting at most 60 s).
// Exits 0, or 1 after an error or when the updates did not come. restart-alert shows the restart
// alert, which the logging alert responder answers with its default button, "Restart Now".

#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionRequestManager.h"
#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionRestartHelper.h"
#include "packages/CameraExtension/CameraExtensionHost/SystemExtensionsExtensions.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Spawn.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

using namespace CameraExtensionHost;
using State = SystemExtensionRequestManager::ExtensionState;

namespace {

std::mutex outputMutex;

void say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class PrintingDelegate final : public SystemExtensionRequestManagerDelegate {
 public:
  void systemExtensionRequestManagerDidUpdateExtensionState(SystemExtensionRequestManager&,
                                                            const State& state) override {
    say("update: " + state.description());
    std::lock_guard lock(mutex_);
    ++updates_;
    changed_.notify_all();
  }
  void systemExtensionRequestManagerDidFailWithError(SystemExtensionRequestManager&,
                                                     std::exception_ptr error) override {
    say("fail: " + Common::localizedDescription(error));
  }
  void systemExtensionRequestManagerReplacesExtension(SystemExtensionRequestManager&,
                                                      const OSSystemExtensionProperties& existing,
                                                      const OSSystemExtensionProperties& extension) override {
    say("replace: " + versionDescription(existing) + " -> " + versionDescription(extension));
  }

  bool waitForUpdates(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return updates_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int updates_ = 0;
};

int usage() {
  std::cerr << "usage: velto-sysext-test-client state | properties | activate | deactivate | watch [--updates N]\n"
               "       velto-sysext-test-client restart-alert\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return usage();
  const std::string command = argv[1];
  if (command == "restart-alert") {
    SystemExtensionRestartHelper().showSystemRestartAlert("Your Mac needs to be restarted", std::nullopt);
    platform::concurrency::MainLoop::main().runUntilIdle();
    say("alert done");
    return 0;
  }
  int updates = 0;
  if (argc == 4) {
    if (std::string(argv[2]) != "--updates") return usage();
    updates = std::atoi(argv[3]);
  }

  platform::concurrency::SerialExecutor executor;
  auto manager = SystemExtensionRequestManager::create("app.velto.corvel.extension");
  auto delegate = std::make_shared<PrintingDelegate>();
  bool failed = false;
  try {
    platform::concurrency::runBlocking(executor.executor(), manager->start(delegate));
    if (command == "state") {
      say("state: " + platform::concurrency::runBlocking(executor.executor(), manager->extensionState()).description());
    } else if (command == "activate") {
      say("state: " +
          platform::concurrency::runBlocking(executor.executor(), manager->requestActivation()).description());
    } else if (command == "deactivate") {
      say("state: " +
          platform::concurrency::runBlocking(executor.executor(), manager->requestDeactivation()).description());
    } else if (command == "properties") {
      for (const auto& copy : platform::concurrency::runBlocking(executor.executor(), manager->extensionProperties())) {
        say("properties: " + versionDescription(copy) + " enabled=" + std::to_string(copy.isEnabled) + " awaiting=" +
            std::to_string(copy.isAwaitingUserApproval) + " uninstalling=" + std::to_string(copy.isUninstalling));
      }
    } else if (command == "watch") {
      // A read on the same connection: the daemon has taken the observation when it answers.
      platform::concurrency::runBlocking(executor.executor(), manager->extensionProperties());
      say("watching");
    } else {
      return usage();
    }
  } catch (const std::exception& error) {
    say("error: " + Common::localizedDescription(error));
    failed = true;
  }
  if (updates > 0 && !delegate->waitForUpdates(updates)) {
    say("timed out waiting for updates");
    failed = true;
  }
  platform::concurrency::runBlocking(executor.executor(), manager->stop());
  return failed ? 1 : 0;
}
