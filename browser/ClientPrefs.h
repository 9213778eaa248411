#pragma once

// The runtime's global preferences of the browser host. They are registered with their
// defaults; nothing reads or writes them afterwards.

#include <optional>

#include "runtime/include/CefApp.h"
#include "runtime/include/CefTypes.h"
#include "runtime/include/CefValue.h"

namespace client::prefs {

inline constexpr char kMainWindowRestore[] = "velto_corvel.window_restore";
inline constexpr char kMiniRemoteWindowRestore[] = "mini_remote.window_restore";
inline constexpr char kMiniRemoteFontSize[] = "mini_remote.font_size";
inline constexpr char kMiniRemoteNotesExpanded[] = "mini_remote.notes_expanded";

// "velto_corvel.window_restore" and "mini_remote.window_restore" (state "normal", no bounds),
// "mini_remote.font_size" (0) and "mini_remote.notes_expanded" (false), in this order.
void RegisterGlobalPreferences(CefRawPtr<CefPreferenceRegistrar> registrar);

// A dictionary value {"state": text of the show state, "bounds": {"x", "y", "w", "h"}}; "bounds"
// only when given. States other than normal, minimized, maximized and fullscreen give "".
CefRefPtr<CefValue> CreateWindowRestoreValue(cef_show_state_t show_state, std::optional<CefRect> bounds);

}  // namespace client::prefs
