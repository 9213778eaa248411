#include "app/Application/Application.h"
#include "app/Application/ApplicationExtensions.h"
#include "app/Application/HostBridgeInterface.h"
#include "app/Application/MainMenuCommands.h"
#include "app/Application/MainThread.h"
#include "app/Application/TestError.h"
#include "app/Logger/FatalError.h"
#include "app/Logger/Logger.h"
#include "platform/appkit/Window.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"
#include "platform/foundation/Bundle.h"

#include <array>

namespace TestsMenuCommands {

namespace {

using platform::appkit::Sender;

constexpr std::array<std::string_view, 12> kSelectors = {
    "invokeNSAppTermination:",       "toggleMainAppWindowFloating:",         "submitLoggerTestMessage:",
    "submitLoggerTestError:",        "logInfoAndErrorTestMessages:",         "logInfoAndErrorTestMessagesNotAsserting:",
    "logInfoMessageAndError:",       "logInfoMessageAndErrorNotAsserting:",  "logAndClearThrottledErrors:",
    "logAndClearThrottledMessages:", "logOneMebibyteWorthOfMessagesToFile:", "showCorvelAPITester:",
};

// Every line of these commands goes to all three targets from the delegate's place.
void log(std::string message, LogLevel level) {
  Logger().logMessage(std::move(message), level, LoggerTargets::all, "AppDelegate");
}

void logTestError(const std::string& prefix, LogLevel level) {
  Logger().logError(TestError(TestError::Case::menuTestError), prefix, level, LoggerTargets::all, "AppDelegate");
}

platform::concurrency::Task<void> flushErrors() {
  auto& logger = Logger();
  co_await platform::concurrency::onExecutor(logger.executor(), logger.flushAndLogThrottledErrors());
}

platform::concurrency::Task<void> flushMessages() {
  auto& logger = Logger();
  co_await platform::concurrency::onExecutor(logger.executor(), logger.flushAndLogThrottledMessages());
}

platform::concurrency::Task<void> logOneMebibyte() {
  auto& logger = Logger();
  co_await platform::concurrency::onExecutor(logger.executor(), logger.logApproximatelyOneMebibyteToFileUnthrottled());
}

void toggleFloating(MainMenuHost& host) {
  if (const auto window = mainAppWindow(Application::shared())) {
    window->setLevel(window->level() == platform::appkit::floatingWindowLevel ? platform::appkit::normalWindowLevel
                                                                              : platform::appkit::floatingWindowLevel);
  }
  host.updateCorvelWithAppWindows();
}

}  // namespace

std::string resetCommandLine(const std::string& bundleIdentifier) {
  return "tccutil reset Microphone " + bundleIdentifier + "; tccutil reset Camera " + bundleIdentifier;
}

bool respondsToSelector(std::string_view selector) {
  for (const auto known : kSelectors)
    if (known == selector) return true;
  return false;
}

bool performAction(MainMenuHost& host, std::string_view selector, Sender sender) {
  dispatchPreconditionOnMain("AppDelegate::performAction");
  auto& main = platform::concurrency::MainLoop::main();
  if (selector == "invokeNSAppTermination:") {
    Application::shared().terminate(sender);
  } else if (selector == "toggleMainAppWindowFloating:") {
    toggleFloating(host);
  } else if (selector == "submitLoggerTestMessage:") {
    log("This is a submitted test message.", LogLevel::fault);
  } else if (selector == "submitLoggerTestError:") {
    logTestError("Submitting TestError", LogLevel::fault);
  } else if (selector == "logInfoAndErrorTestMessages:") {
    log("This is a test info message.", LogLevel::info);
    log("This is a test error message, which must crash debug, but not release.", LogLevel::error);
  } else if (selector == "logInfoAndErrorTestMessagesNotAsserting:") {
    log("This is a test info message.", LogLevel::info);
    log("This is a test error message, which must not crash.", LogLevel::error);
  } else if (selector == "logInfoMessageAndError:" || selector == "logInfoMessageAndErrorNotAsserting:") {
    log("This is a test info message.", LogLevel::info);
    logTestError("Logging TestError", LogLevel::error);
  } else if (selector == "logAndClearThrottledErrors:") {
    platform::concurrency::spawn(main.executor(), &flushErrors);
  } else if (selector == "logAndClearThrottledMessages:") {
    platform::concurrency::spawn(main.executor(), &flushMessages);
  } else if (selector == "logOneMebibyteWorthOfMessagesToFile:") {
    platform::concurrency::spawn(main.executor(), &logOneMebibyte);
  } else if (selector == "showCorvelAPITester:") {
    HostBridgeInterface::current()->openCorvelAPITester();
  } else {
    return false;
  }
  return true;
}

}  // namespace TestsMenuCommands
