#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Geometry.h"

namespace platform::appkit {

// A display. The headless system has the screens it is given (one 1920x1080 screen with number
// 1 unless told otherwise). Main thread only.
class Screen {
 public:
  using DeviceDescription = std::map<std::string, std::any, std::less<>>;

  Screen(Rect frame, std::string localizedName, DeviceDescription deviceDescription);

  // The current screens, the main one first.
  static std::vector<std::shared_ptr<Screen>> screens();
  static std::shared_ptr<Screen> mainScreen();
  // Replaces the current screens (the displays that are attached).
  static void setScreens(std::vector<std::shared_ptr<Screen>> screens);

  Rect frame() const { return frame_; }
  const std::string& localizedName() const { return localizedName_; }
  // Holds "NSScreenNumber" (the display identifier, a std::uint32_t) among others.
  const DeviceDescription& deviceDescription() const { return deviceDescription_; }

 private:
  Rect frame_;
  std::string localizedName_;
  DeviceDescription deviceDescription_;
};

}  // namespace platform::appkit
