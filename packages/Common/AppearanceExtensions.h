#pragma once

#include "platform/appkit/Appearance.h"

#include <memory>

namespace Common {

// The dark appearance when the standard user defaults say "Dark" under "AppleInterfaceStyle",
// else the light one.
std::shared_ptr<const platform::appkit::Appearance> systemAppearance();

}  // namespace Common
