#pragma once

// The browser host's own log: a rotating file written through spdlog's thread-safe rotating
// sink (rotation is the sink's own), lines in local time.

#include <cstddef>

namespace client {

// The file used when the configured log path is a folder.
inline constexpr char velto_log_name[] = "ActivityLog.log";
inline constexpr std::size_t velto_log_max_size = 5242880;
inline constexpr std::size_t velto_log_max_files = 3;
inline constexpr char velto_desktop_logger[] = "veltodesktoplogger";
inline constexpr char velto_log_pattern[] = "[%Y-%m-%d %T.%e] [%l] [%P/%t] [%s:%#] %v";

}  // namespace client
