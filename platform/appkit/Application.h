#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/appkit/Appearance.h"
#include "platform/appkit/ApplicationDelegate.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Responder.h"

namespace platform::appkit {

class Menu;
class Window;

// Posted on the default notification centre, with the application object as sender, when the
// application loses and regains the active state. The headless application has no active state
// of its own: nothing here posts them but a test.
inline constexpr std::string_view NSApplicationDidResignActiveNotification = "NSApplicationDidResignActiveNotification";
inline constexpr std::string_view NSApplicationDidBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";

// The application object: its open windows front to back, its delegate, the main menu, event
// dispatch and termination. There is one shared object per process, created on first use and
// kept to the end of the process; an application subclasses it and asks for the shared object
// through its own class (sharedAs<T>()) before anything else does. Main thread only.
class Application : public ActionTarget {
 public:
  Application();
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The shared object; creates a plain Application when there is none yet.
  static Application& shared();
  // The shared object as a T, creating a T when there is none yet. Throws std::logic_error
  // when the shared object exists and is not a T.
  template <class T>
  static T& sharedAs() {
    if (!sharedObject()) installShared(new T());
    if (auto* app = dynamic_cast<T*>(sharedObject())) return *app;
    throw std::logic_error(std::string("the shared application is not a ") + typeid(T).name());
  }
  static bool hasShared() { return sharedObject() != nullptr; }

  // Every open window, front to back (shown or not).
  std::vector<std::shared_ptr<Window>> orderedWindows() const;
  // The front-most visible window; null when none is visible.
  std::shared_ptr<Window> mainWindow() const;
  // The window that receives key events: the last one made key that is still open and shown.
  std::shared_ptr<Window> keyWindow() const;

  // Window classes that a framework has made available, looked up by name.
  void registerWindowClass(const std::string& className);
  bool isWindowClassLoaded(const std::string& className) const;

  // The delegate, held weakly: null once its owner has let it go.
  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

  // Tells the delegate that launching will finish, then that it did. Once per run; later calls
  // do nothing.
  void finishLaunching();
  bool isRunning() const { return running_; }

  // Whether the application is the active one (its windows in front, receiving key events).
  // Headless, the application starts inactive and becomes active when it activates itself.
  bool isActive() const { return active_; }
  void activate(bool ignoringOtherApps);
  // Another application became active.
  void deactivate() { active_ = false; }
  // How many times it activated itself (for tests).
  int activationCount() const { return activations_; }

  // Dispatches one event: a key-down with Command first goes to the main menu's key
  // equivalents; anything else goes to the event's window (or the application's own handler
  // for an event without one). currentEvent() is the event while it is dispatched. Afterwards
  // NSApplicationDidUpdateNotification is posted on the default centre with the application as
  // object, as after each pass of the platform's event loop.
  virtual void sendEvent(const Event& event);
  const Event* currentEvent() const { return currentEvent_; }
  // Receives events that name no window.
  void setEventHandler(std::function<void(const Event&)> handler) { eventHandler_ = std::move(handler); }

  // The platform's termination: asks the delegate (applicationShouldTerminate); when it agrees,
  // tells it that the application will terminate and ends the process with status 0 through
  // the exit handler. A subclass may route termination elsewhere.
  virtual void terminate(Sender sender);
  // Completes a termination the delegate deferred with terminateLater.
  void replyToApplicationShouldTerminate(bool shouldTerminate);
  // How the platform's termination ends the process (std::exit unless replaced, for tests).
  using ExitHandler = std::function<void(int status)>;
  static void setExitHandler(ExitHandler handler);
  // Ends the process with the status through the exit handler.
  static void exitProcess(int status);

  // The appearance the application's windows take; null for the platform's own.
  std::shared_ptr<const Appearance> appearance() const { return appearance_; }
  void setAppearance(std::shared_ptr<const Appearance> appearance) { appearance_ = std::move(appearance); }

  std::shared_ptr<Menu> mainMenu() const { return mainMenu_; }
  void setMainMenu(std::shared_ptr<Menu> menu) { mainMenu_ = std::move(menu); }

  // Sends an action to `target`, or, without one, to the first object of the responder chain
  // that responds to it: the application, then its delegate. False when nobody performed it.
  bool sendAction(std::string_view selector, ActionTarget* target, Sender sender);
  // The object sendAction would give the action to; null when none responds.
  ActionTarget* targetForAction(std::string_view selector, ActionTarget* target);

  // The application's own actions: "terminate:".
  bool respondsToSelector(std::string_view selector) const override;
  bool performAction(std::string_view selector, Sender sender) override;

 protected:
  // For the shared object of a subclass.
  static void installShared(Application* app);

 private:
  friend class Window;
  static Application*& sharedObject();
  void addWindow(const std::shared_ptr<Window>& window);
  void bringToFront(const Window* window);
  void makeKey(const Window* window);
  void removeWindow(const Window* window);
  void finishTermination();

  std::vector<std::shared_ptr<Window>> windows_;  // front first
  std::weak_ptr<Window> keyWindow_;
  std::vector<std::string> classes_;
  std::weak_ptr<ApplicationDelegate> delegate_;
  std::shared_ptr<Menu> mainMenu_;
  std::shared_ptr<const Appearance> appearance_;
  std::function<void(const Event&)> eventHandler_;
  const Event* currentEvent_ = nullptr;
  bool running_ = false;
  bool terminationPending_ = false;
  bool active_ = false;
  int activations_ = 0;
};

// Posted after each event the application dispatches (see sendEvent).
inline constexpr std::string_view NSApplicationDidUpdateNotification = "NSApplicationDidUpdateNotification";

}  // namespace platform::appkit
