#include "app/Application/VeltoApp.h"

#include "app/Application/Application.h"
#include "app/Application/DesktopEntry.h"
#include "app/Application/MainThread.h"
#include "app/Application/RuntimeLibraryLoader.h"
#include "app/Application/URLHandoff.h"
#include "app/Extensions/ApplicationFolders.h"
#include "app/Logger/FatalError.h"
#include "app/Logger/Logger.h"
#include "platform/appkit/InterfaceFile.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Timer.h"

#include <boost/asio/executor_work_guard.hpp>
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdlib>
#include <thread>

std::shared_ptr<LifetimeContext> VeltoApp::cefContext;
bool VeltoApp::loopHasReturned = false;

namespace {

// Held for the whole run: the runtime stays loaded.
std::unique_ptr<RuntimeLibraryLoader>& runtimeLibraryLoader() {
  static auto* loader = new std::unique_ptr<RuntimeLibraryLoader>(std::make_unique<RuntimeLibraryLoader>());
  return *loader;
}

RuntimeLibraryLoader& runtimeLibrary() { return *runtimeLibraryLoader(); }

// Keeps the desktop entry; joined before the process's other statics go.
std::jthread& desktopEntryWork() {
  static std::jthread work;
  return work;
}

// Takes the links that later starts hand over, for the whole run.
std::unique_ptr<URLHandoff::Listener>& urlHandoffListener() {
  static auto* listener = new std::unique_ptr<URLHandoff::Listener>();
  return *listener;
}

}  // namespace

std::shared_ptr<LifetimeContext> VeltoApp::createLifetimeContext(int argc, char** argv,
                                                                 const Environment& environment) {
  if (!runtimeLibrary().LoadInMain(RuntimeLibraryLoader::frameworkPath(environment.executableFolder)))
    fatalEnvironmentError("Failed to load CEF library.");

  const auto bundle = platform::foundation::Bundle::main();
  const auto version = bundle ? bundle->stringForInfoDictionaryKey("CFBundleShortVersionString") : std::nullopt;
  if (!version) fatalEnvironmentError("Failed to retrieve version string.");

  const auto folder = URLExtensions::applicationSupportDirectory();
  if (!folder) fatalEnvironmentError("The Application Support folder cannot be determined.");
  HostBridge::CEFLaunchParameters parameters;
  parameters.argc = argc;
  parameters.argv = argv;
  parameters.version = *version;
  parameters.cachePath = (*folder / "cef-cache").string();
  parameters.logFile = (*folder / "desktop-applog.txt").string();
  return environment.makeLifetimeContext(std::move(parameters));
}

int VeltoApp::run(int argc, char** argv, const Environment& environment) {
  dispatchPreconditionOnMain("VeltoApp::main");
  // "-Key value" among the arguments: the defaults' argument domain, read first, never written.
  platform::foundation::UserDefaults::setArguments(argc, argv);
  // A second start with links hands them to the running instance and ends there.
  const auto links = URLHandoff::linksInArguments(argc, argv);
  if (!links.empty() && URLHandoff::handToRunningInstance(links)) return 0;
  auto& application = Application::shared();
  cefContext = createLifetimeContext(argc, argv, environment);
  auto delegate = environment.makeDelegate();
  const auto bundle = platform::foundation::Bundle::main();
  // The result is not needed: a missing or malformed menu leaves the application without one.
  platform::appkit::InterfaceFile::loadNibNamed("MainMenu", bundle->resourceURL(),
                                                std::dynamic_pointer_cast<platform::appkit::InterfaceOwner>(delegate));
  application.setDelegate(delegate);
  // The platform's launch completes inside the loop, like its events.
  platform::concurrency::MainLoop::main().post([] { Application::shared().finishLaunching(); });
  urlHandoffListener() = URLHandoff::Listener::start();
  // The desktop's entry for the bundle, so that links of its scheme open it (xdg-mime runs off
  // the main thread).
  if (!DesktopEntry::urlSchemes(*bundle).empty())
    desktopEntryWork() = std::jthread([bundle] { DesktopEntry::keep(*bundle); });
  // The links of this start arrive as get-URL events once launching has finished.
  for (const auto& link : links) URLHandoff::dispatchGetURL(link);
  if (environment.willRunLoop) environment.willRunLoop();
  const int status = cefContext->runMessageLoop();
  loopHasReturned = true;
  finishTermination(application, *environment.clock);
  return status;
}

void VeltoApp::finishTermination(platform::appkit::Application& application, platform::concurrency::Clock& clock) {
  auto delegate = application.delegate();
  if (!delegate) return;
  delegate->applicationWillTerminate(application);
  auto* cleanUp = dynamic_cast<TerminationCleanUp*>(delegate.get());
  if (!cleanUp) return;
  auto& loop = platform::concurrency::MainLoop::main();
  bool timedOut = false;
  auto timer =
      platform::concurrency::Timer::oneShot(loop.executor(), clock, kTerminationCleanUpWait, [&] { timedOut = true; });
  // Waits for handlers: the clean-up's end and the timer each post one.
  // A quit of the browser host's loop that was posted and not yet run stops the loop again
  // here: it is restarted each time.
  auto work = boost::asio::make_work_guard(loop.context());
  while (!cleanUp->terminationCleanUpHasEnded() && !timedOut) {
    if (loop.context().stopped()) loop.context().restart();
    loop.context().run_one();
  }
  timer.cancel();
}

void VeltoApp::resetForTesting() {
  cefContext.reset();
  loopHasReturned = false;
  urlHandoffListener().reset();
  runtimeLibraryLoader() = std::make_unique<RuntimeLibraryLoader>();
}

void VeltoApp::main(int argc, char** argv, const Environment& environment) {
  const int status = run(argc, argv, environment);
  // The log's last lines are written before the process's statics go.
  drainProcessLogger();
  std::exit(status);
}
