#pragma once

#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"

#include <memory>
#include <vector>

// Extensions of the platform's application type. Main thread only.

// The class of the browser runtime's windows, and the frame autosave name of the main window.
inline constexpr const char* kCEFWindowClassName = "NativeWidgetMacNSWindow";
inline constexpr const char* kCEFFrameAutosaveName = "MainWindow";

// The browser windows, front to back: the windows of the runtime's window class, looked up by
// name at each call (none while no class of that name is loaded).
std::vector<std::shared_ptr<platform::appkit::Window>> cefWindows(const platform::appkit::Application& app);
// The window that sheets and pickers attach to: the front-most browser window, else the
// platform's main window.
std::shared_ptr<platform::appkit::Window> currentMainWindow(const platform::appkit::Application& app);
// The main application window: the first browser window whose frame autosave name is
// "MainWindow"; null when none is.
std::shared_ptr<platform::appkit::Window> mainAppWindow(const platform::appkit::Application& app);
// Quits and starts the application again from its bundle; throws what relaunching throws.
void relaunch(platform::appkit::Application& app);

// Whether the responder is a view inside the application's main window, when that window's class
// is exactly "CefNSWindow"; false for anything else (no view, no main window, another class).
bool isMainBrowserView(const platform::appkit::View* responder);
