#pragma once

// The stand-in "system" of system extensions: one daemon per user (velto-sysextd). It serves
// requests of its own user's processes on a Unix socket in the run folder, installs copies of
// the extensions that applications embed into its state folder, runs the enabled copies (an
// exited copy is started again after a growing pause) and tells observers of changes. What a
// request needs (approval, a restart, a failure) follows the policy that velto-sysextctl sets.

#include "platform/systemextensions/daemon/ExtensionDatabase.h"

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <functional>
#include <memory>

namespace platform::systemextensions::daemon {

struct DaemonOptions {
  // Where the socket lies.
  std::filesystem::path runFolder;
  // extensions.json and the copies.
  std::filesystem::path stateFolder;
  // The extensions' output: <identifier>.log.
  std::filesystem::path logFolder;
};

class Daemon {
 public:
  Daemon(boost::asio::io_context& context, DaemonOptions options);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Reads the state, listens on the socket and starts the enabled copies. Throws when it cannot
  // listen.
  void start();
  // Stops the copies, closes every connection and the socket; then calls `onStopped`. Also run by
  // the "stop" command and when the socket file disappears.
  void stop();
  void setOnStopped(std::function<void()> onStopped);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::systemextensions::daemon
