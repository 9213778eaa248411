#pragma once

#include "platform/foundation/DateFormatter.h"

#include <filesystem>
#include <optional>

namespace Common {

// The file's creation date as the file system records it (its birth time), or none when the
// file system records none. Throws std::filesystem::filesystem_error when the file cannot be
// examined.
std::optional<platform::foundation::Date> creationDate(const std::filesystem::path& url);

// Creates a new folder in the user's temporary folder ($TMPDIR, else /tmp), named by a fresh
// globally unique string, "-" and the process name, with any missing intermediate folders, and
// returns it. Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path createGloballyUniqueSubdirectoryInTemporaryDirectory();

}  // namespace Common
