#pragma once

#include <filesystem>
#include <optional>

// The folders that the application shell names, computed on every call; nothing here creates
// or checks a folder. None when the platform reports no such folder.
namespace URLExtensions {

// The application's own folder in the user's Application Support folder (".../velto"): it holds
// the runtime cache, the browser host's log and the application log with its copies. The
// browser host creates it when it opens its cache and log.
std::optional<std::filesystem::path> applicationSupportDirectory();
// The local Applications folder (the setting VELTO_APPLICATIONS_DIR, default ~/Applications).
std::optional<std::filesystem::path> applicationsDirectory();
// The user's own Applications folder (~/Applications).
std::optional<std::filesystem::path> userApplicationsDirectory();

}  // namespace URLExtensions
