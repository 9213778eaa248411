#pragma once

#include <string_view>

namespace CameraExtension {

// Ends the process at once with `message` on standard error ("Fatal error: <message>") and a
// failure status. For start-up failures and broken invariants, which the extension cannot
// outlive.
[[noreturn]] void fatalError(std::string_view message);

}  // namespace CameraExtension
