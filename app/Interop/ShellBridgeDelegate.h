#pragma once

// What the shell's bridge (ShellBridge) uses of the application delegate, which adopts this
// interface (AppDelegate). Main thread only; the delegate is installed before the browser
// host's loop runs and stays for the whole run.

#include <memory>

#include "app/Interop/CEFBrowser.h"
#include "platform/appkit/Geometry.h"
#include "platform/observe/Publisher.h"

class Browser;
class DeviceManager;

class ShellBridgeDelegate : public CEFBrowserDelegate {
 public:
  // The one browser and the one device manager, fixed for the run.
  virtual std::shared_ptr<Browser> browser() const = 0;
  virtual std::shared_ptr<DeviceManager> deviceManager() const = 0;

  // Whether the page's virtual-camera support view is hidden (initially true).
  virtual bool webAppSupportViewIsHidden() const = 0;
  // Its value at once, then every change.
  virtual platform::observe::Publisher<bool> webAppSupportViewIsHiddenPublisher() const = 0;
  virtual void setWebAppSupportViewIsHidden(bool hidden) = 0;

  // Shown on every call.
  virtual void showRelaunchRequestAlert() = 0;
  virtual void showRebootRequestAlert() = 0;
  // The main web-app window keeps its origin and takes the size (unbounded); without one the
  // delegate logs "Failed to get main app window.".
  virtual void resizeMainAppWindow(platform::appkit::Size size) = 0;

  // The application's delegate as this interface; null when it is not one.
  static std::shared_ptr<ShellBridgeDelegate> current();
};
