#pragma once

// The main window's camera title-bar accessory as the application delegate places and removes
// it (the accessory's library adopts it; this header stands alone so that it needs nothing of
// the delegate's).

#include "platform/appkit/Window.h"

class CameraExtensionTitleBarAccessory {
 public:
  virtual ~CameraExtensionTitleBarAccessory() = default;
  // On the right-hand side of the window's title bar.
  virtual void addToTitleBar(platform::appkit::Window& window) = 0;
  // Off the title bar it was added to; nothing when it was not added.
  virtual void removeFromTitleBar() = 0;
};
