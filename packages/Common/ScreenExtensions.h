#pragma once

#include "platform/appkit/Screen.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Common {

// The screen's "NSScreenNumber" as a display identifier; none when the entry is missing or is
// not a number that an unsigned 32-bit identifier holds exactly.
std::optional<std::uint32_t> displayID(const platform::appkit::Screen& screen);

// The first current screen with that display identifier; null when none has it.
std::shared_ptr<platform::appkit::Screen> screenWithDisplayID(std::uint32_t displayID);

// The localized name of that screen; none when no screen has the identifier.
std::optional<std::string> localizedNameForScreenWithDisplayID(std::uint32_t displayID);

}  // namespace Common
