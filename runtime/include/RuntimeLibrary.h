#pragma once

// What a loader checks after loading the runtime library (libvelto_runtime.so) from the
// application bundle: the library's interface version must equal the one the application was
// built with.

#define VELTO_RUNTIME_ABI_VERSION 1

extern "C" {
// The interface version of the loaded library; look it up by name with dlsym.
int velto_runtime_abi_version(void);
}
