// The application's code as the launcher loads it, once the browser runtime is loaded.
#include "app/Application/AppDelegate.h"
#include "app/Application/Application.h"
#include "app/Application/CEFLifetimeContextAdapter.h"
#include "app/Application/HostBridgeInterface.h"
#include "app/Application/VeltoApp.h"
#include "app/CameraAccessory/CameraExtensionTitleBarAccessoryViewController.h"
#include "app/Interop/CEFHostBridge.h"
#include "app/Interop/ShellBridge.h"
#include "platform/concurrency/MainLoop.h"

#include <boost/asio/signal_set.hpp>

#include <climits>
#include <csignal>
#include <filesystem>

#include <pthread.h>
#include <signal.h>

#include <unistd.h>

namespace {

std::filesystem::path executableFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(path, static_cast<std::size_t>(n))).parent_path();
}

// A quit request from outside (Ctrl-C, a service manager's stop) is the application's own quit
// request, handled on the main loop. Signals that were blocked when the process started (and
// are pending) are taken from here on.
void routeQuitSignals() {
  static auto* signals =
      new boost::asio::signal_set(platform::concurrency::MainLoop::main().context(), SIGINT, SIGTERM);
  struct Handler {
    void operator()(const boost::system::error_code& error, int) const {
      if (error) return;
      Application::shared().terminate(nullptr);
      signals->async_wait(Handler{});
    }
  };
  signals->async_wait(Handler{});
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGINT);
  sigaddset(&quitSignals, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int velto_shell_main(int argc, char** argv) {
  HostBridgeInterface::setCurrent(std::make_shared<CEFHostBridge>());
  ShellBridge::installHostSink();
  VeltoApp::Environment environment;
  environment.willRunLoop = routeQuitSignals;
  environment.executableFolder = executableFolder();
  environment.makeLifetimeContext = [](HostBridge::CEFLaunchParameters parameters) -> std::shared_ptr<LifetimeContext> {
    return std::make_shared<CEFLifetimeContextAdapter>(std::move(parameters));
  };
  environment.makeDelegate = [] {
    auto services = AppDelegate::Services::standard();
    services.makeCameraExtensionTitleBarAccessory = []() -> std::shared_ptr<CameraExtensionTitleBarAccessory> {
      return CameraExtensionTitleBarAccessoryViewController::make();
    };
    return std::make_shared<AppDelegate>(std::move(services));
  };
  VeltoApp::main(argc, argv, environment);
}
