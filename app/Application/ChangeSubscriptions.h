#pragma once

#include "platform/observe/Subscription.h"

#include <memory>
#include <vector>

class MainMenuHost;
namespace WebApp {
class Main;
}

// The application delegate's change subscriptions, for its lifetime. Main thread.
namespace ChangeSubscriptions {

// In order: the page's bridge-initialised flag (each new true value, on a later turn of the main
// loop, finishes the page-dependent set-up of the host, then, in a task, the device manager sends
// the application's own camera disconnect report and asks for the capture permissions); the page's theme (the
// application's appearance follows it); the user default "AppleInterfaceStyle" (the appearance is worked out again from
// the page's theme, or goes back to the platform's once the host is gone). The host is held weakly.
std::vector<platform::observe::Subscription> subscribeToChangeEvents(std::weak_ptr<MainMenuHost> host,
                                                                     std::shared_ptr<WebApp::Main> mainWebApp);

}  // namespace ChangeSubscriptions
