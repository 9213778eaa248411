#pragma once

// What the application delegate uses of the speaker-notes window, in the least form the delegate
// needs until that window's manager is built. Main thread only.

#include <memory>

#include "platform/appkit/Geometry.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

inline constexpr const char* kRemoteControlWindowFrameName = "WebRemoteWindow";

// The window while it is open: held by someone and not closed; null otherwise.
std::shared_ptr<platform::appkit::Window> liveWindow(const std::weak_ptr<platform::appkit::Window>& window);

// The speaker-notes window's manager: the window is held weakly.
class RemoteControlWindowManager {
 public:
  std::weak_ptr<platform::appkit::Window> window;
  // Laid over the window until its page has loaded; the delegate removes it.
  std::shared_ptr<platform::appkit::View> loadingView;

  // Autosave name "WebRemoteWindow", title "Speaker Notes", floating level, a collection
  // behaviour that joins every space as a full-screen auxiliary window, out of full screen.
  void configureWindow();
  void registerObservers() {}
  // With a window: asks it to close (the manager as sender).
  void closeWindow();
};
