#pragma once

// The browser host's own command-line switches (names without the leading dashes). The main
// context reads them from the command line built from the process arguments; every other
// reader asks the runtime's global command line, which also holds the switches that the
// browser-process application appends.

namespace client::switches {

inline constexpr char kUrl[] = "url";
inline constexpr char kBenchmark[] = "benchmark";
inline constexpr char kCachePath[] = "cache-path";
inline constexpr char kLogFile[] = "log-file";
inline constexpr char kLogSeverity[] = "log-severity";
inline constexpr char kLang[] = "lang";
inline constexpr char kExternalMessagePump[] = "external-message-pump";
inline constexpr char kUseViews[] = "use-views";
inline constexpr char kBackgroundColor[] = "background-color";
inline constexpr char kDisableNativeSegmentation[] = "disable-native-segmentation";
inline constexpr char kUseDefaultPopup[] = "use-default-popup";
inline constexpr char kHideFrame[] = "hide-frame";
inline constexpr char kHideOverlays[] = "hide-overlays";
inline constexpr char kHidePipFrame[] = "hide-pip-frame";
inline constexpr char kShowChromeToolbar[] = "show-chrome-toolbar";
inline constexpr char kInitialShowState[] = "initial-show-state";
inline constexpr char kNoActivate[] = "no-activate";
inline constexpr char kOffline[] = "offline";
inline constexpr char kMouseCursorChangeDisabled[] = "mouse-cursor-change-disabled";
inline constexpr char kSslClientCertificate[] = "ssl-client-certificate";
inline constexpr char kRequestContextPerBrowser[] = "request-context-per-browser";
inline constexpr char kRequestContextSharedCache[] = "request-context-shared-cache";
inline constexpr char kCRLSetsPath[] = "crl-sets-path";

}  // namespace client::switches
