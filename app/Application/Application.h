#pragma once

#include "platform/appkit/Application.h"

#include <any>
#include <string_view>

// The class of the shared application object. It tells the browser runtime whether an event is
// being dispatched, and routes every quit request of the application through the browser host,
// so that the browser windows close and the runtime shuts down in order before the process
// ends. Main thread only: every entry point checks it.
class Application : public platform::appkit::Application {
 public:
  Application();

  // The shared application object, created as an Application on first use.
  static Application& shared() { return platform::appkit::Application::sharedAs<Application>(); }

  // Dispatches one event with isHandlingSendEvent set, restoring its former value afterwards,
  // so that a nested dispatch keeps it set until the outermost one ends.
  void sendEvent(const platform::appkit::Event& event) override;

  // The pair the browser runtime calls ("isHandlingSendEvent", "setHandlingSendEvent:").
  bool isHandlingSendEvent() const;
  void setHandlingSendEvent(bool handlingSendEvent);

  // The application's one quit request; never hands over to the platform's termination. While
  // browser windows remain it asks the browser host to close them all (only when the delegate
  // adopts CEFApplicationDelegate; otherwise nothing happens); with none left it quits the
  // browser host's loop, and when that fails ends the process at once with the failure status.
  void terminate(platform::appkit::Sender sender) override;
  // Answers "cancelTerminate:" and does nothing.
  void cancelTerminate(platform::appkit::Sender sender);

  bool respondsToSelector(std::string_view selector) const override;
  bool performAction(std::string_view selector, platform::appkit::Sender sender) override;

  // The class-level accessibility hook: only "AXEnhancedUserInterface" with an integer value
  // (a truth value counts as 0 or 1) is handled, by a main-thread task that turns the main web
  // app's accessibility on for 1 and off for any other integer, when the delegate is the
  // AppDelegate. Anything else is ignored.
  static void accessibilitySetValue(const std::any& value, std::string_view attribute);

 private:
  bool isHandlingSendEvent_ = false;
};
