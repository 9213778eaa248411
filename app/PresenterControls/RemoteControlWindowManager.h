#pragma once

#include "app/Application/CameraExtensionTitleBarAccessory.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/observe/SubscriptionSet.h"

#include <functional>
#include <memory>

// The name of the speaker-notes window's frame, which also marks the window.
inline constexpr const char* kRemoteControlWindowFrameName = "WebRemoteWindow";

// Whether the window's frame autosave name is "WebRemoteWindow".
bool isRemoteWindow(const platform::appkit::Window& window);

// Turns the page's speaker-notes popup into a floating "Speaker Notes" window that remembers its
// frame, joins every space (also beside a full-screen window), stays covered by a loading view
// until its page has loaded and shows a camera title-bar accessory of its own while it is wider
// than 750 points. One per run, made by the application delegate for the first speaker-notes
// window and given the later ones; it holds its window weakly and forgets it (and its accessory
// and loading view) when the window closes, whoever closes it. Main thread only.
class RemoteControlWindowManager : public std::enable_shared_from_this<RemoteControlWindowManager> {
 public:
  // Move to the active space, full-screen auxiliary, full-screen tiling, join all applications'
  // spaces (264450).
  static constexpr unsigned windowCollectionBehavior =
      platform::appkit::windowCollectionBehaviorMoveToActiveSpace |
      platform::appkit::windowCollectionBehaviorFullScreenAuxiliary |
      platform::appkit::windowCollectionBehaviorFullScreenAllowsTiling |
      platform::appkit::windowCollectionBehaviorCanJoinAllApplications;

  // Wider than this, the window shows its accessory.
  static constexpr double accessoryViewMinimumWindowWidth = 750;

  // Makes a window's camera accessory (the same kind the delegate puts on the main window); empty
  // or giving none: no accessory.
  using AccessoryFactory = std::function<std::shared_ptr<CameraExtensionTitleBarAccessory>()>;

  static std::shared_ptr<RemoteControlWindowManager> make(std::shared_ptr<platform::appkit::Window> window,
                                                          AccessoryFactory makeAccessory = {});

  // The window while it is open; null once its will-close notification came.
  std::shared_ptr<platform::appkit::Window> window() const;
  // A window is configured from scratch and observed; none just forgets the window.
  void setWindow(std::shared_ptr<platform::appkit::Window> window);
  bool isPresenting() const { return window() != nullptr; }
  // Over the window's content view until the window closes; null for a window without one.
  const std::shared_ptr<platform::appkit::View>& loadingView() const { return loadingView_; }
  // The current window's accessory, made for it; null without a window.
  const std::shared_ptr<CameraExtensionTitleBarAccessory>& titlebarAccessoryViewController() const {
    return titlebarAccessory_;
  }
  // Whether that accessory is in the window's title bar.
  bool accessoryIsInTitleBar() const { return accessoryInTitleBar_; }

  // Asks the window to close as its close button would.
  void closeWindow();
  // Takes the loading view out of its superview; the manager keeps it until the window closes.
  void removeLoadingIndicator();

 private:
  explicit RemoteControlWindowManager(AccessoryFactory makeAccessory) : makeAccessory_(std::move(makeAccessory)) {}
  void configureWindow();
  void registerObservers();
  void windowWillClose();
  // Shows the accessory exactly while the window is wider than accessoryViewMinimumWindowWidth.
  void updateConsumerTitleBarAccessoryView();

  AccessoryFactory makeAccessory_;
  std::weak_ptr<platform::appkit::Window> window_;
  std::shared_ptr<platform::appkit::View> loadingView_;
  std::shared_ptr<CameraExtensionTitleBarAccessory> titlebarAccessory_;
  bool accessoryInTitleBar_ = false;
  // The observations of the current window, replaced at each registration.
  platform::observe::SubscriptionSet observations_;
};
