#pragma once

#include <string>

namespace platform::appkit {

// A colour, by the name of a system colour or as components (0..1).
struct Color {
  std::string name;
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static Color clear() { return {"clearColor", 0, 0, 0, 0}; }
  static Color windowBackgroundColor() { return {"windowBackgroundColor", 0.93, 0.93, 0.93, 1}; }
  static Color rgba(double red, double green, double blue, double alpha = 1) { return {"", red, green, blue, alpha}; }

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace platform::appkit
