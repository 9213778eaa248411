#pragma once

// The application object and the runtime's life: CefInitialize, the message loop, CefShutdown.
//
// CefInitialize, in order: fills the global command line from the arguments; asks the
// application's OnBeforeCommandLineProcessing (process type "" for the browser process) and
// OnRegisterCustomSchemes; then, through GetBrowserProcessHandler, OnRegisterCustomPreferences
// for the global preferences and then for the global request context's preferences, and
// OnContextInitialized. All of it happens on the calling thread (the UI thread) before
// CefInitialize returns.

#include <cstdint>

#include "runtime/include/CefBase.h"
#include "runtime/include/CefCommandLine.h"
#include "runtime/include/CefSettings.h"
#include "runtime/include/CefString.h"
#include "runtime/include/CefValue.h"

template <class T>
using CefRawPtr = T*;

class CefClient;
class CefRequestContextHandler;

enum cef_scheme_options_t {
  CEF_SCHEME_OPTION_NONE = 0,
  CEF_SCHEME_OPTION_STANDARD = 1 << 0,
  CEF_SCHEME_OPTION_LOCAL = 1 << 1,
  CEF_SCHEME_OPTION_DISPLAY_ISOLATED = 1 << 2,
  CEF_SCHEME_OPTION_SECURE = 1 << 3,
  CEF_SCHEME_OPTION_CORS_ENABLED = 1 << 4,
  CEF_SCHEME_OPTION_CSP_BYPASSING = 1 << 5,
  CEF_SCHEME_OPTION_FETCH_ENABLED = 1 << 6,
};

class CefSchemeRegistrar {
 public:
  virtual ~CefSchemeRegistrar() = default;
  virtual bool AddCustomScheme(const CefString& scheme_name, int options) = 0;
};

class CefPreferenceRegistrar {
 public:
  virtual ~CefPreferenceRegistrar() = default;
  // Registers a preference with its default (which also fixes its type); false when the name
  // is empty, already registered, or the default is missing.
  virtual bool AddPreference(const CefString& name, CefRefPtr<CefValue> default_value) = 0;
};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnRegisterCustomPreferences(cef_preferences_type_t /*type*/,
                                           CefRawPtr<CefPreferenceRegistrar> /*registrar*/) {}
  virtual void OnContextInitialized() {}
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual bool OnAlreadyRunningAppRelaunch(CefRefPtr<CefCommandLine> /*command_line*/,
                                           const CefString& /*current_directory*/) {
    return false;
  }
  // With CefSettings::external_message_pump: the runtime has work; call CefDoMessageLoopWork
  // after delay_ms (0 or less: at once). May be called on any thread.
  virtual void OnScheduleMessagePumpWork(std::int64_t /*delay_ms*/) {}
  virtual CefRefPtr<CefClient> GetDefaultClient();
  virtual CefRefPtr<CefRequestContextHandler> GetDefaultRequestContextHandler();
};

class CefApp : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                             CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> /*registrar*/) {}
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
};

// For a sub-process: runs it and returns its exit code. In the browser process: -1.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// Starts the runtime with the backend that the settings name; false when it is unknown, when
// the runtime already runs, or when the backend fails to start.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
// Closes what is left, drops every queued task and stops the backend; the runtime may be
// initialised again afterwards.
void CefShutdown();

// Runs the UI thread's loop until CefQuitMessageLoop.
void CefRunMessageLoop();
void CefQuitMessageLoop();
// One pass of the runtime's work; does nothing when called from inside the UI loop itself.
void CefDoMessageLoopWork();

// The name of the running backend, empty when the runtime is not initialised.
CefString CefGetBackendName();
