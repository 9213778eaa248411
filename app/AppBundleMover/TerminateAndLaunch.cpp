/*
 * Starts a detached shell that is given a waiter script, this process's id and the bundle's path,
 * then asks the application to terminate. The shell's path can be replaced, under a mutex that
 * both reader and writer take.
 */
#include "app/AppBundleMover/TerminateAndLaunch.h"

#include "platform/foundation/Process.h"

#include <unistd.h>

#include <mutex>
#include <string>

namespace {

std::mutex shellMutex;
std::filesystem::path& shellOverride() {
  static std::filesystem::path shell;
  return shell;
}

std::filesystem::path shell() {
  std::lock_guard lock(shellMutex);
  return shellOverride().empty() ? std::filesystem::path("/bin/sh") : shellOverride();
}

}  // namespace

pid_t launchAppWhenProcessEnds(pid_t pid, const std::filesystem::path& bundleURL) {
  // Absolute, so that the path can never read as an option.
  const std::filesystem::path bundle = std::filesystem::absolute(bundleURL).lexically_normal();
  // Trailing slashes are dropped below, but "/" itself stays.
  std::string path = bundle.native();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return platform::foundation::Process::launchDetached(shell(),
                                                       {"-c", kRelaunchWaiterScript, "sh", std::to_string(pid), path});
}

void terminateAndLaunchApp(platform::appkit::Application& app, const std::filesystem::path& bundleURL) {
  // The waiter must be started before termination is requested; if starting it throws, the
  // application keeps running.
  launchAppWhenProcessEnds(::getpid(), bundleURL);
  app.terminate(&app);
}

void setRelaunchShellForTesting(std::filesystem::path shell) {
  std::lock_guard lock(shellMutex);
  shellOverride() = std::move(shell);
}
