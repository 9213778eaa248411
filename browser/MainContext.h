#pragma once

// The browser host's process-wide context, reached through MainContext::Get() (null before
// start-up and after shutdown). It owns the root-window manager and keeps the three bridge
// records that the native side reports, pushing each new value to the hosted page.
//
// The record getters and setters may be called from any thread; everything else is main-thread
// only.

#include <memory>
#include <string>

#include "common/AsyncJavascriptProcessor.h"
#include "common/BridgeRecords.h"
#include "common/Features.h"
#include "runtime/include/CefBrowser.h"
#include "runtime/include/CefSettings.h"
#include "runtime/include/CefTypes.h"

namespace spdlog {
class logger;
}

namespace client {

class RootWindowManager;
class MiniRemoteManager;
using SharedMiniRemoteManager = std::shared_ptr<MiniRemoteManager>;

class MainContext {
 public:
  // The registered context, or null.
  static MainContext* Get();

  virtual std::string GetConsoleLogPath() = 0;
  virtual std::string GetDownloadPath(const std::string& file_name) = 0;
  virtual std::string GetAppWorkingDirectory() = 0;
  virtual std::string GetMainURL() = 0;
  virtual cef_log_severity_t GetLogLevel() = 0;
  // May be empty: the browser host then runs without its own log.
  virtual std::shared_ptr<spdlog::logger> GetLogger() = 0;
  virtual cef_color_t GetBackgroundColor() = 0;
  virtual bool UseChromeRuntime() = 0;
  virtual bool UseViews() = 0;
  virtual bool UseDefaultPopup() = 0;
  virtual std::wstring GetCommandLineString() = 0;
  virtual bool PendingCommandLineProcessing() = 0;
  virtual void SetPendingCommandLineProcessing(bool pending) = 0;
  virtual void SetWebAppVersion(const std::string& version) = 0;
  virtual std::string GetWebAppVersionString() = 0;
  virtual void SetWebAppTrack(const std::string& track) = 0;
  virtual std::string GetWebAppTrack() = 0;
  virtual void SetFeatures(const velto::Features& features) = 0;
  virtual velto::Features GetFeatures() = 0;
  virtual CefRefPtr<CefBrowser> GetWebAppBrowser() = 0;
  virtual void PopulateSettings(CefSettings* settings) = 0;
  virtual void PopulateBrowserSettings(CefBrowserSettings* settings) = 0;
  virtual RootWindowManager* GetRootWindowManager() = 0;
  virtual std::string GetShortVersionString() = 0;
  virtual void SetInitialLoadComplete(bool complete) = 0;
  virtual bool GetInitialLoadComplete() = 0;
  virtual velto::AppCapabilities GetAppCapabilities() = 0;
  virtual void SetAppCapabilities(velto::AppCapabilities capabilities) = 0;
  virtual velto::AppWindows GetAppWindows() = 0;
  virtual void SetAppWindows(velto::AppWindows windows) = 0;
  virtual velto::VirtualCamera GetVirtualCamera() = 0;
  virtual void SetVirtualCamera(velto::VirtualCamera camera) = 0;
  virtual void NotifyCorvelOfTitlebarButtonClicked() = 0;
  virtual void OpenCorvelApiTester() const = 0;
  virtual SharedMiniRemoteManager GetMiniRemoteManager() = 0;
  virtual std::shared_ptr<velto::AsyncJavascriptProcessor> GetAsyncJavascriptProcessor() = 0;

  virtual ~MainContext();

  MainContext(const MainContext&) = delete;
  MainContext& operator=(const MainContext&) = delete;

 protected:
  MainContext();
};

// The main web app's browser through the context; null when there is no context.
CefRefPtr<CefBrowser> GetWebAppBrowser();

}  // namespace client
