#pragma once

// The one object through which the application's entry point starts the embedded browser
// runtime, hands the main thread to the browser host's message loop and stops it again.
//
//   HostBridge::CEFLifetimeContext context({argc, argv, version, cachePath, logFile});
//   int status = context.runMessageLoop();   // returns once the loop has been quit
//   return status;
//
// Start-up (the constructor, on the main thread) builds the runtime command line from argv,
// creates the browser-process application object and the main context, fills the runtime
// settings (cache path and log file from the launch parameters, log severity always info),
// chooses the message loop ("external-message-pump" selects the external pump), opens the
// browser host's log and initialises the runtime. When the runtime fails to start, the
// context is empty: runMessageLoop() and quit() return -1.
//
// The context is copyable; copies share one state and every operation is const. Neither
// operation may be called after runMessageLoop() has returned.

#include <memory>
#include <string>

namespace HostBridge {

// Built by the entry point and passed by value.
struct CEFLaunchParameters {
  // The process's argument count and vector, unchanged.
  int argc = 0;
  char** argv = nullptr;
  // The application's short version string (goes into the user-agent product).
  std::string version;
  // The runtime's cache folder ("cef-cache" in the application support folder).
  std::string cachePath;
  // The browser host's log file ("desktop-applog.txt" in the same folder).
  std::string logFile;
};

class CEFLifetimeContextImpl;

class CEFLifetimeContext {
 public:
  explicit CEFLifetimeContext(CEFLaunchParameters parameters);

  // True when start-up failed (the runtime did not initialise).
  bool isEmpty() const { return !impl_; }

  // -1 when empty; otherwise runs the loop until it is quit, shuts the browser host and the
  // runtime down (log, root-window manager, runtime) and returns the loop's result (0).
  int runMessageLoop() const;

  // -1 when empty; otherwise asks the loop to quit and returns 0. Main thread only; the
  // application object's terminate request calls it when no browser window is left.
  int quit() const;

 private:
  std::shared_ptr<CEFLifetimeContextImpl> impl_;
};

}  // namespace HostBridge
