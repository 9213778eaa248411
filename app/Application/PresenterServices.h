#pragma once

// What the application delegate uses of the presenter windows, in the least form the delegate
// needs until those windows' controls are built: the broadcast and speaker-notes window
// managers. Main thread only.

#include <memory>

#include "platform/appkit/Geometry.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/observe/SubscriptionSet.h"

// The frame names of the two presenter windows, and the setting that leaves the broadcast
// window as the page made it.
inline constexpr const char* kBroadcastWindowFrameName = "BroadcastWindow";
inline constexpr const char* kRemoteControlWindowFrameName = "WebRemoteWindow";
inline constexpr const char* kSuppressBroadcastWindowManagement = "SuppressBroadcastWindowManagement";

// The window while it is open: held by someone and not closed; null otherwise.
std::shared_ptr<platform::appkit::Window> liveWindow(const std::weak_ptr<platform::appkit::Window>& window);

// Whether the window's frame autosave name is "BroadcastWindow"; setting it stores that name.
bool isBroadcastWindow(const platform::appkit::Window& window);
void setIsBroadcastWindow(platform::appkit::Window& window);

// The broadcast window's manager: the window is held weakly.
class BroadcastWindowManager {
 public:
  // Configures the window and registers the observers.
  BroadcastWindowManager(std::shared_ptr<platform::appkit::Window> window, platform::appkit::Rect defaultFrame);

  std::weak_ptr<platform::appkit::Window> window;

  // Nothing while "SuppressBroadcastWindowManagement" is set; otherwise the frame saved under
  // "BroadcastWindow", or the default frame when none was saved, and that autosave name.
  void configureWindow();
  // Observes the enter- and exit-broadcast-mode notifications on the main queue (counted).
  void registerObservers();
  // With a window: shows its title bar again and asks it to close (the manager as sender).
  void closeWindow();

  platform::appkit::Rect defaultFrame() const { return defaultFrame_; }
  int broadcastModeChanges() const { return broadcastModeChanges_; }

 private:
  platform::appkit::Rect defaultFrame_;
  platform::observe::SubscriptionSet observers_;
  int broadcastModeChanges_ = 0;
};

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
