#pragma once

#include "platform/foundation/UserDefaults.h"
#include "platform/observe/Publisher.h"

#include <optional>
#include <string>
#include <string_view>

namespace Common {

// The system's light or dark appearance setting, as a user default.
namespace AppleInterfaceStyle {

inline constexpr std::string_view key = "AppleInterfaceStyle";

// The text stored under "AppleInterfaceStyle", or none.
std::optional<std::string> value(const platform::foundation::UserDefaults& defaults);
// value() now and after every change of the key.
platform::observe::Publisher<std::optional<std::string>> observe(const platform::foundation::UserDefaults& defaults);
// True exactly when the standard user defaults hold "Dark" under "AppleInterfaceStyle".
bool isDark();

}  // namespace AppleInterfaceStyle

}  // namespace Common
