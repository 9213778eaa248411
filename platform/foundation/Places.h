#pragma once

#include <filesystem>
#include <optional>

namespace platform::foundation {

// The Linux folders that stand for the system's standard places. Each is derived from HOME and
// the XDG variables at the time of the call (an XDG variable counts only when it holds an
// absolute path; HOME falls back to the user's password entry). None when neither gives a
// folder. Nothing is created or checked unless the name says so.
namespace Places {

inline constexpr const char* kApplicationFolderName = "velto";

// The user's Application Support folder: $XDG_DATA_HOME, default ~/.local/share.
std::optional<std::filesystem::path> applicationSupportFolder();
// The application's own folder inside it: .../velto.
std::optional<std::filesystem::path> applicationSupportDirectory();
// The user's logs folder: $XDG_STATE_HOME, default ~/.local/state.
std::optional<std::filesystem::path> logsFolder();
// The user's configuration folder: $XDG_CONFIG_HOME, default ~/.config.
std::optional<std::filesystem::path> configFolder();
// The folder of the user-defaults files: $XDG_CONFIG_HOME/velto/defaults.
std::optional<std::filesystem::path> defaultsFolder();
// The user's cache folder: $XDG_CACHE_HOME, default ~/.cache.
std::optional<std::filesystem::path> cacheFolder();

// The per-user run folder for sockets: $XDG_RUNTIME_DIR/velto, or, where XDG_RUNTIME_DIR is
// unset, velto-run under the logs folder.
std::optional<std::filesystem::path> runFolder();
// The run folder, created when missing with access for the owner only (0700); an existing one of
// this user is narrowed to 0700. Throws std::filesystem::filesystem_error when it cannot be
// created or is not a folder of this user.
std::filesystem::path ensureRunFolder();

// The applications folder (the stand-in for /Applications): $VELTO_APPLICATIONS_DIR when it
// holds an absolute path, else ~/Applications.
std::optional<std::filesystem::path> applicationsDirectory();
// The user's own applications folder: ~/Applications.
std::optional<std::filesystem::path> userApplicationsDirectory();

}  // namespace Places

}  // namespace platform::foundation
