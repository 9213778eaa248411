/*
 * Picks the browser windows out of the application's window list by class name and finds
 * particular windows among them. currentMainWindow and mainAppWindow build on cefWindows, which
 * filters afresh on each call and stores nothing, so their answers can change as windows open,
 * close or change order.
 */
#include "app/Application/ApplicationExtensions.h"

#include "app/AppBundleMover/TerminateAndLaunch.h"
#include "app/Application/MainThread.h"
#include "platform/foundation/Bundle.h"

std::vector<std::shared_ptr<platform::appkit::Window>> cefWindows(const platform::appkit::Application& app) {
  dispatchPreconditionOnMain("cefWindows");
  std::vector<std::shared_ptr<platform::appkit::Window>> windows;
  if (!app.isWindowClassLoaded(kCEFWindowClassName)) return windows;
  // The filter keeps the order of orderedWindows; currentMainWindow relies on that when it takes
  // the first element as the front-most browser window.
  for (const auto& window : app.orderedWindows())
    if (window->className() == kCEFWindowClassName) windows.push_back(window);
  return windows;
}

std::shared_ptr<platform::appkit::Window> currentMainWindow(const platform::appkit::Application& app) {
  const auto windows = cefWindows(app);
  return windows.empty() ? app.mainWindow() : windows.front();
}

std::shared_ptr<platform::appkit::Window> mainAppWindow(const platform::appkit::Application& app) {
  for (const auto& window : cefWindows(app))
    if (window->frameAutosaveName() == kCEFFrameAutosaveName) return window;
  return nullptr;
}

void relaunch(platform::appkit::Application& app) {
  dispatchPreconditionOnMain("relaunch");
  terminateAndLaunchApp(app, platform::foundation::Bundle::main()->bundleURL());
}

bool isMainBrowserView(const platform::appkit::View* responder) {
  if (!responder) return false;
  const auto main = platform::appkit::Application::shared().mainWindow();
  return main && main->className() == "CefNSWindow" && responder->window() == main.get();
}
