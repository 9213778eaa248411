#pragma once

#include "app/Application/LifetimeContext.h"
#include "platform/appkit/ApplicationDelegate.h"

#include <filesystem>
#include <functional>
#include <memory>

// The application's start-up: the application object, the browser runtime and the browser
// host first, then the delegate and the main menu, then the browser host's message loop for
// the rest of the run. Main thread only.
struct VeltoApp {
  // The browser host's lifetime context: empty until main() has made it, then kept for the run.
  static std::shared_ptr<LifetimeContext> cefContext;

  // What start-up is made of; the entry point passes the real pieces, tests their own.
  struct Environment {
    // The folder of the running executable (the runtime library lies in ../Frameworks).
    std::filesystem::path executableFolder;
    LifetimeContextFactory makeLifetimeContext;
    std::function<std::shared_ptr<platform::appkit::ApplicationDelegate>()> makeDelegate;
    // Called right before the loop runs (the entry point starts taking quit requests there).
    std::function<void()> willRunLoop;
  };

  // Runs start-up and the loop; returns the loop's status, the process's exit status.
  static int run(int argc, char** argv, const Environment& environment);
  // run(), then ends the process with its status.
  [[noreturn]] static void main(int argc, char** argv, const Environment& environment);

  // Loads the runtime library from the bundle's Frameworks folder (fatal: "Failed to load CEF
  // library."), reads the bundle's short version string (fatal: "Failed to retrieve version
  // string."), and makes the lifetime context with the cache "cef-cache" and the browser host's
  // log "desktop-applog.txt" in the application's folder. Creates neither path.
  static std::shared_ptr<LifetimeContext> createLifetimeContext(int argc, char** argv, const Environment& environment);

  // For tests: forgets the lifetime context and unloads the runtime library.
  static void resetForTesting();
};
