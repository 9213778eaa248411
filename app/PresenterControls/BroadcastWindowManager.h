#pragma once

#include "app/Browser/WebApp.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/observe/SubscriptionSet.h"

#include <functional>
#include <memory>

// The name of the broadcast window's frame, which also marks the window.
inline constexpr const char* kBroadcastWindowFrameName = "BroadcastWindow";
// The user default that leaves the broadcast window as the browser host made it.
inline constexpr const char* kSuppressBroadcastWindowManagementKey = "SuppressBroadcastWindowManagement";

// Whether the window's frame autosave name is "BroadcastWindow".
bool isBroadcastWindow(const platform::appkit::Window& window);

// Gives the page's broadcast popup its shape: its frame remembered under "BroadcastWindow", 16:9,
// at least 512 by 288, able to go full screen, and a title bar shown only while the pointer is
// over the window (and in full screen). "Enter Broadcast Mode" asks the page to open the window,
// "Exit Broadcast Mode" closes it. One per run, made by the application delegate for the first
// broadcast window; it holds its window weakly. Main thread only.
class BroadcastWindowManager : public platform::appkit::TrackingAreaOwner,
                               public std::enable_shared_from_this<BroadcastWindowManager> {
 public:
  static constexpr platform::appkit::Size minimumSize{512, 288};
  static constexpr platform::appkit::Size aspectRatio{16, 9};
  static constexpr unsigned windowStyleMask = 32782;
  static constexpr unsigned windowCollectionBehavior = 128;
  static constexpr unsigned trackingAreaOptions = 129;

  // `mainWebApp` gives the main web app that "Enter Broadcast Mode" asks (none: nothing).
  static std::shared_ptr<BroadcastWindowManager> make(std::shared_ptr<platform::appkit::Window> window,
                                                      platform::appkit::Rect defaultFrame,
                                                      std::function<std::shared_ptr<WebApp::Main>()> mainWebApp);
  ~BroadcastWindowManager() override;

  std::shared_ptr<platform::appkit::Window> window() const;
  // A window is configured and observed; none just forgets the window.
  void setWindow(std::shared_ptr<platform::appkit::Window> window);
  bool isPresenting() const { return window() != nullptr; }
  platform::appkit::Rect defaultFrame() const { return defaultFrame_; }
  int nonNormalFrameErrorCount() const { return nonNormalFrameErrorCount_; }
  const std::shared_ptr<platform::appkit::TrackingArea>& trackingArea() const { return trackingArea_; }

  // Shows the title bar and asks the window to close as its close button would.
  void closeWindow();

  void windowDidBecomeKey();
  void windowDidEnterFullScreen();
  void windowDidExitFullScreen();
  void windowDidResignMain();
  void windowDidResignKey();
  void windowDidResize();
  void windowDidEndLiveResize();
  void windowWillClose();
  void mouseEntered(const platform::appkit::Event& event) override;
  void mouseExited(const platform::appkit::Event& event) override;

 private:
  BroadcastWindowManager(platform::appkit::Rect defaultFrame,
                         std::function<std::shared_ptr<WebApp::Main>()> mainWebApp);
  void configureWindow();
  void registerObservers();
  void updateTrackingArea();
  bool broadcastWindowFrameWasNeverSaved();
  void setTitlebarHidden(bool hidden);

  std::weak_ptr<platform::appkit::Window> window_;
  const platform::appkit::Rect defaultFrame_;
  std::function<std::shared_ptr<WebApp::Main>()> mainWebApp_;
  std::shared_ptr<platform::appkit::TrackingArea> trackingArea_;
  int nonNormalFrameErrorCount_ = 0;
  // The observations of the current window, replaced at each registration.
  platform::observe::SubscriptionSet windowObservations_;
  // The broadcast-mode observations, kept for the manager's life.
  platform::observe::SubscriptionSet modeObservations_;
};
