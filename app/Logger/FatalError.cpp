#include "app/Logger/FatalError.h"

#include "platform/oslog/Logger.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

std::mutex handlerMutex;
FatalErrorHandler& installedHandler() {
  static FatalErrorHandler handler;
  return handler;
}

}  // namespace

void fatalError(std::string_view message) {
  FatalErrorHandler handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = installedHandler();
  }
  if (handler) handler(std::string(message));
  std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  const char* subsystem = std::getenv("VELTO_LOG_SUBSYSTEM");
  platform::oslog::Logger(subsystem && *subsystem ? subsystem : "app.velto.corvel", "corvel")
      .fault("Fatal error: " + std::string(message));
  std::abort();
}

FatalErrorHandler setFatalErrorHandlerForTesting(FatalErrorHandler handler) {
  std::lock_guard lock(handlerMutex);
  return std::exchange(installedHandler(), std::move(handler));
}
