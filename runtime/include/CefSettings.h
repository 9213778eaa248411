#pragma once

// Start-up arguments and the settings records of the runtime, its browsers and request
// contexts. Only the fields that this build reads or that the browser host fills are declared.

#include "runtime/include/CefString.h"
#include "runtime/include/CefTypes.h"

struct CefMainArgs {
  int argc = 0;
  char** argv = nullptr;
  CefMainArgs() = default;
  CefMainArgs(int argc_, char** argv_) : argc(argc_), argv(argv_) {}
};

struct CefSettings {
  int no_sandbox = 0;
  int multi_threaded_message_loop = 0;
  // The application runs its own loop and calls CefDoMessageLoopWork when the browser
  // process handler's OnScheduleMessagePumpWork asks for it.
  int external_message_pump = 0;
  int windowless_rendering_enabled = 0;
  int command_line_args_disabled = 0;
  CefString cache_path;
  CefString root_cache_path;
  CefString user_agent;
  CefString user_agent_product;
  CefString locale;
  // The runtime's log; empty: standard error.
  CefString log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  CefString javascript_flags;
  CefString resources_dir_path;
  CefString locales_dir_path;
  int remote_debugging_port = 0;
  cef_color_t background_color = 0;
  CefString accept_language_list;
  CefString cookieable_schemes_list;
  int cookieable_schemes_exclude_defaults = 0;
  // Which implementation drives the browsers: "in-process" (deterministic, for tests) or a
  // later one. Empty: the environment variable VELTO_RUNTIME_BACKEND, else "in-process".
  CefString backend;
};

struct CefBrowserSettings {
  int windowless_frame_rate = 0;
  CefString standard_font_family;
  CefString default_encoding;
  cef_state_t javascript = STATE_DEFAULT;
  cef_state_t javascript_access_clipboard = STATE_DEFAULT;
  cef_state_t javascript_dom_paste = STATE_DEFAULT;
  cef_state_t image_loading = STATE_DEFAULT;
  cef_state_t local_storage = STATE_DEFAULT;
  cef_state_t webgl = STATE_DEFAULT;
  cef_color_t background_color = 0;
  cef_state_t chrome_status_bubble = STATE_DEFAULT;
  cef_state_t chrome_zoom_bubble = STATE_DEFAULT;
};

struct CefRequestContextSettings {
  CefString cache_path;
  int persist_session_cookies = 0;
  CefString accept_language_list;
  CefString cookieable_schemes_list;
  int cookieable_schemes_exclude_defaults = 0;
};
