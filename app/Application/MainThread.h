#pragma once

#include <string_view>

// True on the process's main thread (the one the entry point runs on, which runs the main loop).
bool isMainThread();

// Stops the process with a fatal error naming `what` when not on the main thread.
void dispatchPreconditionOnMain(std::string_view what);
