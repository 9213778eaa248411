#pragma once

#include "platform/foundation/Bundle.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The desktop's record of the application, so that links of its scheme open it: a desktop entry
// for the bundle's executable in $XDG_DATA_HOME/applications/, named by the bundle identifier,
// listing the schemes of the bundle's "CFBundleURLTypes" as "x-scheme-handler/<scheme>".
namespace DesktopEntry {

// The "CFBundleURLSchemes" of every entry of "CFBundleURLTypes", in order.
std::vector<std::string> urlSchemes(const platform::foundation::Bundle& bundle);

// The entry's text; none when the executable's path cannot stand in an Exec line (a control
// character).
std::optional<std::string> contents(const std::filesystem::path& executable, const std::vector<std::string>& schemes);

// Writes the entry when it is missing or differs (under a temporary name, then renamed) and
// makes it the handler of each scheme that has none ("xdg-mime query default" answers nothing),
// through "xdg-mime default". Nothing for a bundle without schemes, identifier or executable.
// Failures are logged. Blocks while xdg-mime runs; any thread.
void keep(const platform::foundation::Bundle& bundle);

}  // namespace DesktopEntry
