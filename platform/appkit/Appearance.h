#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform::appkit {

// A named appearance: the light or the dark system look.
class Appearance {
 public:
  static constexpr std::string_view aqua = "NSAppearanceNameAqua";
  static constexpr std::string_view darkAqua = "NSAppearanceNameDarkAqua";

  // The appearance of that name; null for a name that is not one of the above.
  static std::shared_ptr<const Appearance> named(std::string_view name);

  // The appearance drawing uses now: the light one unless set (tests, a dark desktop).
  static std::shared_ptr<const Appearance> currentDrawing();
  static void setCurrentDrawing(std::shared_ptr<const Appearance> appearance);

  const std::string& name() const { return name_; }

 private:
  explicit Appearance(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace platform::appkit
