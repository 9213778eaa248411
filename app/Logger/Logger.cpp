#include "app/Logger/Logger.h"

#include "app/Configuration/Configuration.h"
#include "app/Extensions/ApplicationFolders.h"
#include "app/Logger/FatalError.h"
#include "packages/Common/DebugText.h"
#include "platform/concurrency/Spawn.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex testingMutex;
std::shared_ptr<ProductionLogger>& testingLogger() {
  static std::shared_ptr<ProductionLogger> logger;
  return logger;
}
std::atomic<bool> hasTestingLogger{false};
std::atomic<ProductionLogger*> processLogger{nullptr};

struct Created {
  ProductionLogger* logger;
  bool releaseFellBack;
  std::string crashReportingAnnouncement;
};

// Logs nothing: a log call from in here would come back to the logger being created.
Created create() {
  const auto folder = URLExtensions::applicationSupportDirectory();
  if (!folder) fatalError("Starting logger failed: the Application Support folder cannot be determined.");
  ProductionLogger::Setup setup;
  if (const char* subsystem = std::getenv(kLogSubsystemSetting); subsystem && *subsystem)
    setup.systemLogSubsystem = subsystem;
  const auto lookup = Configuration::Release::lookupDefault();
  setup.environment = std::string(lookup.release.rawValue());
  std::string announcement;
  setup.crashReporting = makeCrashReportingClient(announcement);
  if (const char* dsn = std::getenv(kCrashReportingDSNSetting)) setup.crashReportingDSN = dsn;
  try {
    // Never destroyed: lines may be logged until the very end of the process.
    return {new ProductionLogger(*folder / kApplicationLogFileName, std::move(setup)), lookup.bundleFellBack,
            std::move(announcement)};
  } catch (...) {
    fatalError("Starting logger failed: " + Common::debugText(std::current_exception()));
  }
}

}  // namespace

ProductionLogger& Logger() {
  if (hasTestingLogger.load()) {
    std::lock_guard lock(testingMutex);
    if (auto& logger = testingLogger()) return *logger;
  }
  static const Created created = [] {
    Created made = create();
    processLogger.store(made.logger);
    return made;
  }();
  static std::atomic<bool> announced{false};
  if (!announced.load(std::memory_order_acquire) && !announced.exchange(true)) {
    created.logger->logMessage(created.crashReportingAnnouncement, LogLevel::info);
    if (created.releaseFellBack) Configuration::Release::logBundleFallback();
  }
  return *created.logger;
}

void drainProcessLogger() {
  if (auto* logger = processLogger.load())
    platform::concurrency::runBlocking(logger->executor(), logger->waitUntilIdle());
}

void setLoggerForTesting(std::shared_ptr<ProductionLogger> logger) {
  std::lock_guard lock(testingMutex);
  hasTestingLogger.store(logger != nullptr);
  testingLogger() = std::move(logger);
}
