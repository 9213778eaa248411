#pragma once

namespace platform::appkit {

class Application;

// The answer to a request to terminate.
enum class TerminateReply {
  terminateCancel = 0,
  terminateNow = 1,
  // The delegate answers later through Application::replyToApplicationShouldTerminate.
  terminateLater = 2,
};

// The application's delegate: told about launching and termination. Every method has a default
// that does nothing (or agrees). Main thread only.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;

  virtual void applicationWillFinishLaunching(Application&) {}
  virtual void applicationDidFinishLaunching(Application&) {}
  virtual TerminateReply applicationShouldTerminate(Application&) { return TerminateReply::terminateNow; }
  virtual void applicationWillTerminate(Application&) {}
};

}  // namespace platform::appkit
