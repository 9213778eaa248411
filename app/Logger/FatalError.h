#pragma once

#include <functional>
#include <string>
#include <string_view>

// Stops the process: writes "Fatal error: " and the message to standard error and to the
// system log, then aborts. Tests may install a handler instead (it must not return: it throws).
[[noreturn]] void fatalError(std::string_view message);

using FatalErrorHandler = std::function<void(const std::string& message)>;
// Replaces the handler (an empty one restores the stop); returns the previous one.
FatalErrorHandler setFatalErrorHandlerForTesting(FatalErrorHandler handler);
