#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::appkit {

// A colour, by the name of a system colour or asset, or as components (0..1).
struct Color {
  std::string name;
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static Color clear() { return {"clearColor", 0, 0, 0, 0}; }
  static Color windowBackgroundColor() { return {"windowBackgroundColor", 0.93, 0.93, 0.93, 1}; }
  static Color rgba(double red, double green, double blue, double alpha = 1) { return {"", red, green, blue, alpha}; }
  static Color white() { return {"whiteColor", 1, 1, 1, 1}; }
  // The system's accent colour (the user's choice; blue here).
  static Color controlAccentColor() { return {"controlAccentColor", 0.0, 0.48, 1.0, 1}; }
  static Color disabledControlTextColor() { return {"disabledControlTextColor", 0, 0, 0, 0.25}; }
  static Color textColor() { return {"textColor", 0, 0, 0, 0.85}; }
  static Color labelColor() { return {"labelColor", 0, 0, 0, 0.85}; }
  static Color systemGreenColor() { return {"systemGreenColor", 0.204, 0.780, 0.349, 1}; }
  static Color systemRedColor() { return {"systemRedColor", 1.0, 0.231, 0.188, 1}; }
  static Color systemYellowColor() { return {"systemYellowColor", 1.0, 0.8, 0.0, 1}; }
  static Color systemGrayColor() { return {"systemGrayColor", 0.557, 0.557, 0.576, 1}; }

  // The colour asset of that name in the main bundle's "Colors.json" resource (an object of
  // names mapped to {"red", "green", "blue", "alpha"}, each 0..1, alpha 1 when left out); none
  // when there is no such asset or it is malformed.
  static std::optional<Color> named(std::string_view name);

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace platform::appkit
