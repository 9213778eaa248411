#pragma once

#include "browser/CEFLifetimeContext.h"

#include <functional>
#include <memory>

// The browser host's lifetime context as the entry point and the application object use it:
// run the browser host's message loop, quit it. The process's one is made from the launch
// parameters by HostBridge::CEFLifetimeContext (CEFLifetimeContextAdapter); tests use a fake.
class LifetimeContext {
 public:
  virtual ~LifetimeContext() = default;
  // -1 at once when the runtime did not start; otherwise runs the loop on the calling (main)
  // thread until it is quit, shuts the browser host down and returns the loop's result.
  virtual int runMessageLoop() = 0;
  // -1 when the runtime did not start; otherwise asks the loop to quit and returns 0.
  virtual int quit() = 0;
};

using LifetimeContextFactory = std::function<std::shared_ptr<LifetimeContext>(HostBridge::CEFLaunchParameters)>;
