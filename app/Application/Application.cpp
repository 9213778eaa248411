/*
 * Marks when an event is being dispatched, turns a quit request into staged shutdown, and passes
 * the enhanced-accessibility attribute on to the browser host. Quitting takes more than one pass:
 * while cefWindows reports any window, terminate only asks for them to close, and a later call
 * that finds none quits the CEF context. The event flag is plain main-thread state, so its
 * accessors check the thread.
 */
#include "app/Application/Application.h"

#include "app/Application/AppDelegate.h"
#include "app/Application/ApplicationExtensions.h"
#include "app/Application/CEFApplicationDelegate.h"
#include "app/Application/HostBridgeInterface.h"
#include "app/Application/MainThread.h"
#include "app/Application/VeltoApp.h"
#include "platform/concurrency/MainLoop.h"

#include <cstdint>
#include <optional>

namespace {

// The integer value of an accessibility value; none for text, nothing or anything else.
std::optional<std::int64_t> integerValue(const std::any& value) {
  // any_cast matches the exact stored type without converting, so each integer type needs its own
  // test: a long holding 1 fails the int cast and matches on the next.
  if (const auto* v = std::any_cast<int>(&value)) return *v;
  if (const auto* v = std::any_cast<long>(&value)) return *v;
  if (const auto* v = std::any_cast<long long>(&value)) return *v;
  if (const auto* v = std::any_cast<unsigned>(&value)) return *v;
  if (const auto* v = std::any_cast<unsigned long>(&value)) return static_cast<std::int64_t>(*v);
  if (const auto* v = std::any_cast<short>(&value)) return *v;
  if (const auto* v = std::any_cast<bool>(&value)) return *v ? 1 : 0;
  return std::nullopt;
}

}  // namespace

Application::Application() : isHandlingSendEvent_(false) {}

void Application::sendEvent(const platform::appkit::Event& event) {
  dispatchPreconditionOnMain("Application::sendEvent");
  const bool wasHandling = isHandlingSendEvent_;
  isHandlingSendEvent_ = true;
  // Puts back the earlier value rather than false, even when dispatch throws: a nested sendEvent
  // leaves the flag true for the outer one still running.
  struct Restore {
    Application* app;
    bool value;
    ~Restore() { app->isHandlingSendEvent_ = value; }
  } restore{this, wasHandling};
  platform::appkit::Application::sendEvent(event);
}

bool Application::isHandlingSendEvent() const {
  dispatchPreconditionOnMain("Application::isHandlingSendEvent");
  return isHandlingSendEvent_;
}

void Application::setHandlingSendEvent(bool handlingSendEvent) {
  dispatchPreconditionOnMain("Application::setHandlingSendEvent");
  isHandlingSendEvent_ = handlingSendEvent;
}

void Application::terminate(platform::appkit::Sender) {
  dispatchPreconditionOnMain("Application::terminate");
  // After the loop: the process ends once the delegate's clean-up is over.
  if (VeltoApp::loopHasReturned) return;
  if (!cefWindows(*this).empty()) {
    auto delegate = this->delegate();
    if (!delegate || !dynamic_cast<CEFApplicationDelegate*>(delegate.get())) return;
    HostBridgeInterface::current()->closeAllWindows(false);
    return;
  }
  // With no context the status is -1, so the process exits at once; a status of 0 returns to the
  // caller instead.
  const int status = VeltoApp::cefContext ? VeltoApp::cefContext->quit() : -1;
  if (status != 0) exitProcess(status);
}

void Application::cancelTerminate(platform::appkit::Sender) {
  dispatchPreconditionOnMain("Application::cancelTerminate");
}

bool Application::respondsToSelector(std::string_view selector) const {
  // Keep this selector in step with performAction, which handles the same name.
  return selector == "cancelTerminate:" || platform::appkit::Application::respondsToSelector(selector);
}

bool Application::performAction(std::string_view selector, platform::appkit::Sender sender) {
  if (selector == "cancelTerminate:") {
    cancelTerminate(sender);
    return true;
  }
  return platform::appkit::Application::performAction(selector, sender);
}

void Application::accessibilitySetValue(const std::any& value, std::string_view attribute) {
  if (attribute != "AXEnhancedUserInterface") return;
  const auto integer = integerValue(value);
  if (!integer) return;
  // The delegate is looked up when the task runs, not now. Only 1 enables: 0 and 2 both send
  // false, while text was dropped above.
  platform::concurrency::MainLoop::main().post([enabled = *integer == 1] {
    auto delegate = Application::shared().delegate();
    if (dynamic_cast<AppDelegate*>(delegate.get())) HostBridgeInterface::current()->SetAccessibilityState(enabled);
  });
}
