// A stand-in for the browser runtime library: only the interface version that loaders check.
#include "runtime/include/RuntimeLibrary.h"

extern "C" __attribute__((visibility("default"))) int velto_runtime_abi_version(void) {
  return VELTO_RUNTIME_ABI_VERSION + FAKE_RUNTIME_VERSION_OFFSET;
}
