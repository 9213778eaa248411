#pragma once

#include "app/Application/LifetimeContext.h"
#include "platform/appkit/ApplicationDelegate.h"
#include "platform/concurrency/Clock.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

// A delegate whose will-terminate clean-up goes on after the call returns; the entry point
// waits for it before the process ends.
class TerminationCleanUp {
 public:
  virtual ~TerminationCleanUp() = default;
  virtual bool terminationCleanUpHasEnded() const = 0;
};

// The application's start-up: the application object, the browser runtime and the browser
// host first, then the delegate and the main menu, then the browser host's message loop for
// the rest of the run. Main thread only.
struct VeltoApp {
  // The browser host's lifetime context: empty until main() has made it, then kept for the run.
  static std::shared_ptr<LifetimeContext> cefContext;
  // Set once the browser host's loop has returned: the process is ending, quit requests from then
  // on have nothing left to do.
  static bool loopHasReturned;

  // What start-up is made of; the entry point passes the real pieces, tests their own.
  struct Environment {
    // The folder of the running executable (the runtime library lies in ../Frameworks).
    std::filesystem::path executableFolder;
    LifetimeContextFactory makeLifetimeContext;
    std::function<std::shared_ptr<platform::appkit::ApplicationDelegate>()> makeDelegate;
    // Called right before the loop runs (the entry point starts taking quit requests there).
    std::function<void()> willRunLoop;
    // Times the wait for the will-terminate clean-up.
    platform::concurrency::Clock* clock = &platform::concurrency::systemClock();
  };

  // How long the end of the process waits for the delegate's will-terminate clean-up.
  static constexpr std::chrono::seconds kTerminationCleanUpWait{2};

  // Runs start-up and the loop; returns the loop's status, the process's exit status. Once the
  // loop has returned the delegate hears applicationWillTerminate (the platform's notification
  // never comes, since the quit request does not go through the platform's termination), and
  // the main loop runs until a TerminationCleanUp delegate's clean-up has ended or
  // kTerminationCleanUpWait has passed on the environment's clock.
  static int run(int argc, char** argv, const Environment& environment);
  // run(), then ends the process with its status.
  [[noreturn]] static void main(int argc, char** argv, const Environment& environment);

  // Loads the runtime library from the bundle's Frameworks folder (fatal: "Failed to load CEF
  // library."), reads the bundle's short version string (fatal: "Failed to retrieve version
  // string."), and makes the lifetime context with the cache "cef-cache" and the browser host's
  // log "desktop-applog.txt" in the application's folder. Creates neither path.
  static std::shared_ptr<LifetimeContext> createLifetimeContext(int argc, char** argv, const Environment& environment);

  // applicationWillTerminate, then the wait for its clean-up.
  static void finishTermination(platform::appkit::Application& application, platform::concurrency::Clock& clock);

  // For tests: forgets the lifetime context and unloads the runtime library.
  static void resetForTesting();
};
