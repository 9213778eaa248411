#pragma once

// The browser host's main context: reads the host's own switches, fills the runtime settings,
// opens the host's log, initialises and shuts down the runtime, owns the root-window manager
// and keeps the three bridge records under two locks (one for the capabilities and windows
// records, one for the virtual camera; never held together).

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/common.h>

#include "browser/MainContext.h"
#include "browser/RootWindowManager.h"
#include "runtime/include/CefApp.h"
#include "runtime/include/CefCommandLine.h"

namespace client {

class MainContextImpl : public MainContext {
 public:
  MainContextImpl(CefRefPtr<CefCommandLine> command_line, bool terminate_when_all_windows_closed,
                  std::string short_version, std::function<void()> after_initialize);
  ~MainContextImpl() override;

  // MainContext
  std::string GetConsoleLogPath() override;
  std::string GetDownloadPath(const std::string& file_name) override;
  std::string GetAppWorkingDirectory() override;
  std::string GetMainURL() override;
  cef_log_severity_t GetLogLevel() override;
  std::shared_ptr<spdlog::logger> GetLogger() override;
  cef_color_t GetBackgroundColor() override;
  bool UseChromeRuntime() override;
  bool UseViews() override;
  bool UseDefaultPopup() override;
  std::wstring GetCommandLineString() override;
  bool PendingCommandLineProcessing() override;
  void SetPendingCommandLineProcessing(bool pending) override;
  void SetWebAppVersion(const std::string& version) override;
  std::string GetWebAppVersionString() override;
  void SetWebAppTrack(const std::string& track) override;
  std::string GetWebAppTrack() override;
  void SetFeatures(const velto::Features& features) override;
  velto::Features GetFeatures() override;
  CefRefPtr<CefBrowser> GetWebAppBrowser() override;
  void PopulateSettings(CefSettings* settings) override;
  void PopulateBrowserSettings(CefBrowserSettings* settings) override;
  RootWindowManager* GetRootWindowManager() override;
  std::string GetShortVersionString() override;
  void SetInitialLoadComplete(bool complete) override;
  bool GetInitialLoadComplete() override;
  velto::AppCapabilities GetAppCapabilities() override;
  void SetAppCapabilities(velto::AppCapabilities capabilities) override;
  velto::AppWindows GetAppWindows() override;
  void SetAppWindows(velto::AppWindows windows) override;
  velto::VirtualCamera GetVirtualCamera() override;
  void SetVirtualCamera(velto::VirtualCamera camera) override;
  void NotifyCorvelOfTitlebarButtonClicked() override;
  void OpenCorvelApiTester() const override;
  SharedMiniRemoteManager GetMiniRemoteManager() override;
  std::shared_ptr<velto::AsyncJavascriptProcessor> GetAsyncJavascriptProcessor() override;

  // Opens the log, starts the runtime and, on success, creates the root-window manager; the
  // after-initialise callback runs either way. Returns whether the runtime started.
  bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                  void* windows_sandbox_info);
  // The log goes (every spdlog logger is flushed and dropped), then the root-window manager,
  // then the runtime.
  void Shutdown();

  // The rotating log on path (a folder gets "ActivityLog.log" inside it; missing folders are
  // created). Empty when the log cannot be opened.
  std::shared_ptr<spdlog::logger> InitializeLogger(const std::string& path);
  void ShutdownLogger();

  // Sends the message (with the dictionary as its only argument, when given) to the main
  // frames of the main web app's window and then the first API tester's window. Off the main
  // thread it posts itself there.
  void NotifyRenderProcessOfUpdate(CefRefPtr<CefDictionaryValue> dictionary, const std::string& message_name);

  // Exact match: "default" 0, "verbose" and "debug" 1, "info" 2, "warning" 3, "error" 4,
  // "fatal" 5; anything else 99 (logging disabled).
  static cef_log_severity_t ToCefLogSeverity(const std::string& severity);
  static spdlog::level::level_enum ToSpdlogLevel(cef_log_severity_t severity);

 private:
  CefRefPtr<CefCommandLine> command_line_;
  const bool terminate_when_all_windows_closed_;
  bool initialized_ = false;
  bool shutdown_ = false;
  std::string main_url_;
  cef_color_t background_color_ = 0;
  bool pending_command_line_processing_ = false;
  bool use_chrome_runtime_ = true;
  bool use_views_ = true;
  bool initial_load_complete_ = false;
  cef_log_severity_t log_level_ = LOGSEVERITY_INFO;
  velto::AppCapabilities app_capabilities_;
  velto::AppWindows app_windows_;
  velto::VirtualCamera virtual_camera_;
  std::unique_ptr<RootWindowManager> root_window_manager_;
  SharedMiniRemoteManager mini_remote_manager_;
  std::shared_ptr<velto::AsyncJavascriptProcessor> async_javascript_processor_;
  std::string console_log_path_;
  std::string short_version_;
  std::string web_app_version_;
  std::string web_app_track_;
  velto::Features features_;
  std::mutex records_lock_;
  std::mutex camera_lock_;
  std::shared_ptr<spdlog::logger> logger_;
  std::function<void()> after_initialize_;
};

}  // namespace client
