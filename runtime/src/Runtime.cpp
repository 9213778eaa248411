// The runtime's life (CefInitialize ... CefShutdown), the backend registry and the task API.

#include <cstdlib>
#include <map>
#include <mutex>

#include "runtime/include/CefApp.h"
#include "runtime/include/CefBrowser.h"
#include "runtime/include/CefClient.h"
#include "runtime/include/CefTask.h"
#include "runtime/include/base/Logging.h"
#include "runtime/src/Backend.h"
#include "runtime/src/Preferences.h"
#include "runtime/src/RuntimeLog.h"
#include "runtime/src/SchemeRegistry.h"
#include "runtime/src/views/Views.h"

namespace runtime {

// CefInitialize installs these two under "in-process" and "chromium", unless those names are
// already registered.
std::unique_ptr<Backend> makeInProcessBackend();
std::unique_ptr<Backend> makeChromiumBackend();

namespace {

// The mutex covers the factories and the check for a running backend. The accessors below read the
// other fields without it; those fields are written only by CefInitialize and CefShutdown.
struct State {
  std::mutex mutex;
  std::map<std::string, BackendFactory> factories;
  std::unique_ptr<Backend> backend;
  CefSettings settings;
  CefRefPtr<CefApp> app;
  CefRefPtr<CefBrowserProcessHandler> handler;
};

State& state() {
  // Built on first use, so registerBackend also works from a static initialiser in another source
  // file.
  static State s;
  return s;
}

class SchemeRegistrarImpl final : public CefSchemeRegistrar {
 public:
  bool AddCustomScheme(const CefString& scheme_name, int /*options*/) override { return !scheme_name.empty(); }
};

// The setting beats the environment variable, which beats the built-in choice. With an empty
// setting and the variable set to "chromium" the result is "chromium"; a variable that is set but
// empty counts as absent.
std::string chosenBackend(const CefSettings& settings) {
  if (!settings.backend.empty()) return settings.backend.ToString();
  if (const char* env = std::getenv("VELTO_RUNTIME_BACKEND"); env && *env) return env;
  return "in-process";
}

}  // namespace

void registerBackend(const std::string& name, BackendFactory factory) {
  std::lock_guard lock(state().mutex);
  // A later registration under the same name replaces the earlier one; it affects the next
  // CefInitialize, not a running backend.
  state().factories[name] = std::move(factory);
}

// Null whenever the runtime isn't running, which callers use as their test. State owns the object
// and CefShutdown destroys it, so the pointer should be fetched anew rather than kept.
Backend* backend() { return state().backend.get(); }
const CefSettings& runtimeSettings() { return state().settings; }
CefRefPtr<CefApp> runtimeApp() { return state().app; }
CefRefPtr<CefBrowserProcessHandler> browserProcessHandler() { return state().handler; }

RuntimeRecords& records() {
  static RuntimeRecords r;
  return r;
}

// Guards records(), which returns a bare reference; CefShutdown holds this lock while it resets
// them.
std::mutex& recordsMutex() {
  static std::mutex m;
  return m;
}

}  // namespace runtime

CefRefPtr<CefClient> CefBrowserProcessHandler::GetDefaultClient() { return nullptr; }
CefRefPtr<CefRequestContextHandler> CefBrowserProcessHandler::GetDefaultRequestContextHandler() { return nullptr; }

int CefExecuteProcess(const CefMainArgs& /*args*/, CefRefPtr<CefApp> /*application*/, void* /*windows_sandbox_info*/) {
  // Every process of this build is the browser process.
  return -1;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* /*windows_sandbox_info*/) {
  using namespace runtime;
  State& s = state();
  std::unique_ptr<Backend> chosen;
  const std::string name = chosenBackend(settings);
  {
    std::lock_guard lock(s.mutex);
    if (s.backend) {
      LOG(ERROR) << "CefInitialize called while the runtime runs";
      return false;
    }
    // The count checks let a factory registered earlier under a built-in name take precedence.
    if (!s.factories.count("in-process")) s.factories["in-process"] = makeInProcessBackend;
    if (!s.factories.count("chromium")) s.factories["chromium"] = makeChromiumBackend;
    auto it = s.factories.find(name);
    // The factory runs with the mutex held, so it must not call registerBackend.
    if (it != s.factories.end()) chosen = it->second();
  }
  // Checked before the log, settings or application are touched, so an unknown name leaves them as
  // they were.
  if (!chosen) {
    LOG(ERROR) << "Unknown runtime backend: " << name;
    return false;
  }

  RuntimeLog::get().configure(settings.log_file, settings.log_severity);
  s.settings = settings;
  s.app = application;
  s.handler = application ? application->GetBrowserProcessHandler() : nullptr;

  auto global = CefCommandLine::GetGlobalCommandLine();
  global->InitFromArgv(args.argc, args.argv);
  // Keeps only the program name: "app --x=1" becomes "app". The application's own hook runs
  // afterwards and can still add switches.
  if (settings.command_line_args_disabled) {
    const CefString program = global->GetProgram();
    global->Reset();
    global->SetProgram(program);
  }
  if (application) {
    application->OnBeforeCommandLineProcessing(CefString(), global);
    SchemeRegistrarImpl registrar;
    application->OnRegisterCustomSchemes(&registrar);
  }

  // Stored before start is called, so code that runs inside start already sees a non-null
  // backend().
  s.backend = std::move(chosen);
  if (!s.backend->start(settings, application)) {
    LOG(ERROR) << "The runtime backend " << name << " failed to start";
    s.backend.reset();
    s.app = nullptr;
    s.handler = nullptr;
    RuntimeLog::get().reset();
    return false;
  }
  // Needs the settings and handler stored above. OnContextInitialized comes last, when the global
  // context exists and the preferences are registered.
  startPreferences(s.handler);
  if (s.handler) s.handler->OnContextInitialized();
  return true;
}

void CefShutdown() {
  using namespace runtime;
  State& s = state();
  // Makes a second call, or one without a successful CefInitialize, do nothing.
  if (!s.backend) return;
  // Windows are closed while the backend still exists to serve them.
  views::closeAllWindows();
  s.backend->stop();
  // From here on backend() is null, so tasks posted by the remaining steps are refused.
  s.backend.reset();
  stopPreferences();
  SchemeRegistry::global().clear();
  CefCommandLine::GetGlobalCommandLine()->Reset();
  {
    std::lock_guard lock(recordsMutex());
    records() = RuntimeRecords();
  }
  s.app = nullptr;
  s.handler = nullptr;
  s.settings = CefSettings();
  // The log is reset last, so the steps above can still write to it under the current
  // configuration.
  RuntimeLog::get().reset();
}

void CefRunMessageLoop() {
  if (auto* b = runtime::backend()) b->runMessageLoop();
}

void CefQuitMessageLoop() {
  if (auto* b = runtime::backend()) b->quitMessageLoop();
}

void CefDoMessageLoopWork() {
  if (auto* b = runtime::backend()) b->doMessageLoopWork();
}

CefString CefGetBackendName() {
  auto* b = runtime::backend();
  return b ? CefString(b->name()) : CefString();
}

// ---- Tasks ----

namespace {

class ClosureTask final : public CefTask {
 public:
  explicit ClosureTask(base::OnceClosure closure) : closure_(std::move(closure)) {}
  void Execute() override {
    // Running consumes the closure, so a second Execute finds it empty and does nothing.
    if (closure_) std::move(closure_).Run();
  }

 private:
  base::OnceClosure closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

class TaskRunnerImpl final : public CefTaskRunner {
 public:
  explicit TaskRunnerImpl(CefThreadId thread) : thread_(thread) {}
  // Runners are equal when they stand for the same thread; GetForThread makes a new object on each
  // call, so comparing pointers would not do.
  bool IsSame(CefRefPtr<CefTaskRunner> that) override {
    auto* other = dynamic_cast<TaskRunnerImpl*>(that.get());
    return other && other->thread_ == thread_;
  }
  bool BelongsToCurrentThread() override { return CefCurrentlyOn(thread_); }
  bool BelongsToThread(CefThreadId thread_id) override { return thread_id == thread_; }
  bool PostTask(CefRefPtr<CefTask> task) override { return CefPostTask(thread_, task); }
  bool PostDelayedTask(CefRefPtr<CefTask> task, std::int64_t delay_ms) override {
    return CefPostDelayedTask(thread_, task, delay_ms);
  }

 private:
  CefThreadId thread_;
  IMPLEMENT_REFCOUNTING(TaskRunnerImpl);
};

// Valid ids run from 0 to kCefThreadIdCount - 1; the check keeps other values from reaching the
// backend.
bool validThread(CefThreadId id) { return id >= 0 && id < kCefThreadIdCount; }

}  // namespace

bool CefCurrentlyOn(CefThreadId thread_id) {
  auto* b = runtime::backend();
  return b && validThread(thread_id) && b->currentlyOn(thread_id);
}

bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task) { return CefPostDelayedTask(thread_id, task, 0); }

// The other posting functions all end here. False means no running backend, a null task or a bad
// thread id, or that the backend itself refused; a negative delay such as -5 is treated as 0.
bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, std::int64_t delay_ms) {
  auto* b = runtime::backend();
  if (!b || !task || !validThread(thread_id)) return false;
  return b->postTask(thread_id, task, delay_ms < 0 ? 0 : delay_ms);
}

CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure) { return new ClosureTask(std::move(closure)); }

bool CefPostTask(CefThreadId thread_id, base::OnceClosure closure) {
  return CefPostTask(thread_id, CefCreateClosureTask(std::move(closure)));
}

bool CefPostDelayedTask(CefThreadId thread_id, base::OnceClosure closure, std::int64_t delay_ms) {
  return CefPostDelayedTask(thread_id, CefCreateClosureTask(std::move(closure)), delay_ms);
}

// Ids are tried in ascending order, so if the backend serves several ids on one thread, the lowest
// is returned. Null on a thread the backend doesn't know, or when none is running.
CefRefPtr<CefTaskRunner> CefTaskRunner::GetForCurrentThread() {
  for (int i = 0; i < kCefThreadIdCount; ++i)
    if (CefCurrentlyOn(static_cast<CefThreadId>(i))) return new TaskRunnerImpl(static_cast<CefThreadId>(i));
  return nullptr;
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForThread(CefThreadId thread_id) {
  if (!validThread(thread_id)) return nullptr;
  // Works without a running backend too; posting through the runner then returns false.
  return new TaskRunnerImpl(thread_id);
}

// ---- Browsers outside Views ----

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& /*window_info*/, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
  if (!runtime::backend()) return false;
  runtime::BrowserCreateParams params;
  params.client = client;
  params.url = url;
  params.settings = settings;
  // Copied because the browser is created later, when the caller may already have changed its
  // dictionary.
  params.extra_info = extra_info ? extra_info->Copy() : nullptr;
  params.request_context = request_context;
  // True means only that the task was queued, not that a browser exists.
  return CefPostTask(TID_UI, base::BindOnce(
                                 [](runtime::BrowserCreateParams p) {
                                   // The backend is looked up again because the runtime may have
                                   // shut down between posting and running.
                                   if (auto* b = runtime::backend()) b->createBrowser(p);
                                 },
                                 std::move(params)));
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& /*window_info*/,
                                                        CefRefPtr<CefClient> client, const CefString& url,
                                                        const CefBrowserSettings& settings,
                                                        CefRefPtr<CefDictionaryValue> extra_info,
                                                        CefRefPtr<CefRequestContext> request_context) {
  auto* b = runtime::backend();
  // The browser is created within this call rather than through a task, so the caller must already
  // be on the UI thread; elsewhere the result is null.
  if (!b || !CefCurrentlyOn(TID_UI)) return nullptr;
  runtime::BrowserCreateParams params;
  params.client = client;
  params.url = url;
  params.settings = settings;
  params.extra_info = extra_info ? extra_info->Copy() : nullptr;
  params.request_context = request_context;
  return b->createBrowser(params);
}

#include "runtime/include/RuntimeLibrary.h"

// C linkage keeps the symbol name unmangled, so it can be looked up by its plain name in a loaded
// library.
extern "C" int velto_runtime_abi_version(void) { return VELTO_RUNTIME_ABI_VERSION; }
