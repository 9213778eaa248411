#pragma once

#include "platform/appkit/Application.h"

#include <sys/types.h>

#include <filesystem>

// Relaunching: a detached shell waits until this process has ended and then opens the bundle,
// that is, starts its Contents/MacOS/Velto. The application's one relaunch road.

// Starts the waiter for this process, then asks the application to terminate (its terminate
// request, with the application as sender) and returns; the process ends later. Throws
// std::system_error when the shell cannot be started: nothing else happens then and the
// application keeps running. Main thread only.
void terminateAndLaunchApp(platform::appkit::Application& app, const std::filesystem::path& bundleURL);

// The waiter alone: a shell, detached, that tests every 0.1 s whether the process `pid` still
// exists and, once it does not, starts the bundle's executable. The script is fixed; the pid
// and the bundle's absolute path reach it as arguments. Returns the shell's pid; throws
// std::system_error when it cannot be started.
pid_t launchAppWhenProcessEnds(pid_t pid, const std::filesystem::path& bundleURL);

// The waiter's text ($1 the pid, $2 the bundle's path), run by `sh -c`.
inline constexpr const char* kRelaunchWaiterScript =
    "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done\n"
    "exec \"$2/Contents/MacOS/Velto\"";

// For tests: the shell that runs the waiter ("/bin/sh"; an empty path restores it).
void setRelaunchShellForTesting(std::filesystem::path shell);
