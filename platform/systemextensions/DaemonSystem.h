#pragma once

#include "platform/systemextensions/System.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <filesystem>
#include <memory>

namespace platform::systemextensions {

// The client of the per-user daemon velto-sysextd, which stands for the system: it installs
// copies of extensions, runs them and keeps their state. The client connects to the daemon's
// socket in the run folder on first use and starts the daemon when nothing answers there (a lock
// keeps two clients from starting two). The daemon outlives the client.
//
// Every request is answered: when the daemon cannot be reached, refuses the connection, or
// closes it before the final answer, each request in flight fails with code 1 ("Unknown error
// occurred."; the debug description says why). Socket work runs on a strand of the shared pool;
// answers are posted to each request's queue, workspace events to a queue of the client's.
class DaemonSystem final : public System {
 public:
  struct Options {
    // The daemon to start when nothing answers.
    std::filesystem::path daemonPath = defaultDaemonPath();
    // How long a start may take until the daemon listens.
    std::chrono::milliseconds startPatience = std::chrono::seconds(10);
  };

  DaemonSystem();
  explicit DaemonSystem(Options options);
  ~DaemonSystem() override;
  DaemonSystem(const DaemonSystem&) = delete;
  DaemonSystem& operator=(const DaemonSystem&) = delete;

  void submitRequest(const OSSystemExtensionRequestRef& request) override;
  void addObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer) override;
  void removeObserver(const std::shared_ptr<OSSystemExtensionsWorkspaceObserver>& observer) override;
  // Sends the daemon's restart and waits (bounded) for its acknowledgement.
  bool restart() override;

  // One of velto-sysextctl's commands ({"command": ..., "identifier"?, "policy"?}): waits (bounded)
  // for the daemon's reply and returns it. Throws std::runtime_error when the daemon cannot be
  // reached or does not answer.
  boost::json::object control(boost::json::object command, bool startDaemon = true);

  // The setting VELTO_SYSEXTD when it is set and not empty, else the copy that scripts/build
  // puts beside the application bundle: <bundle>/../velto-system/velto-sysextd.
  static std::filesystem::path defaultDaemonPath();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::systemextensions
