#pragma once

#include "platform/systemextensions/SystemExtensions.h"

#include <memory>

namespace platform::systemextensions {

// The "system" that the requests, the workspace and the restart event reach. The process has
// one; by default the client of the per-user daemon velto-sysextd (DaemonSystem), which tests
// replace with an in-process fake (testing/FakeSystem.h).
class System {
 public:
  virtual ~System() = default;

  // Takes the request and answers it later through its delegate on its queue. Never throws:
  // a request that cannot be handed on fails through its delegate.
  virtual void submitRequest(const OSSystemExtensionRequestRef& request) = 0;

  // Throws an OSSystemExtensionError when the system refuses the observer.
  virtual void addObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer) = 0;
  virtual void removeObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer) = 0;

  // The machine's restart, here the daemon's: what waits for a restart completes. False when
  // the system could not be told.
  virtual bool restart() = 0;

  // The process's system (created on first use).
  static std::shared_ptr<System> shared();
  // Installs `system` (null goes back to the daemon's client).
  static void setShared(std::shared_ptr<System> system);
};

// Installs a system for a scope and restores the previous one afterwards.
class ScopedSystem {
 public:
  explicit ScopedSystem(std::shared_ptr<System> system);
  ~ScopedSystem();
  ScopedSystem(const ScopedSystem&) = delete;
  ScopedSystem& operator=(const ScopedSystem&) = delete;

 private:
  std::shared_ptr<System> previous_;
};

}  // namespace platform::systemextensions
