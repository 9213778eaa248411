#pragma once

// The workspace: opens URLs in the application the desktop registers for their scheme (a web
// page in the user's default browser). The default opener starts a program with the URL as
// its one argument, never through a shell: the program named by the setting VELTO_URL_OPENER
// (read at each open), else "xdg-open" found on PATH. Tests install an opener of their own.
//
// System Settings addresses ("x-apple.systempreferences:...") name panes that do not exist
// here: they are never handed to an opener. Each is written to the system log at info level
// with what stands for that pane here ("... not opened: nothing to grant under X" for the
// screen-recording privacy list; velto-sysextctl approve for approving a system extension) and
// recorded.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform::appkit {

class URLOpener {
 public:
  virtual ~URLOpener() = default;
  // True when the URL was handed on.
  virtual bool open(const std::string& url) = 0;
};

// Starts the program detached (it outlives us and is no child of ours to reap), with standard
// input from /dev/null and none of our other descriptors. False when it cannot be started.
class ProgramURLOpener : public URLOpener {
 public:
  // The program of the setting, at each open.
  ProgramURLOpener() = default;
  explicit ProgramURLOpener(std::string program) : program_(std::move(program)) {}

  bool open(const std::string& url) override;

  // VELTO_URL_OPENER when set and not empty, else "xdg-open".
  static std::string programFromSetting();

 private:
  std::string program_;
};

class Workspace {
 public:
  static Workspace& shared();

  // Any thread. Hands the URL, unchanged, to the opener; false when it could not. A System
  // Settings address is logged and recorded instead (true).
  bool open(const std::string& url);

  static constexpr const char* kSystemSettingsScheme = "x-apple.systempreferences:";
  // What stands here for the panes where the user approves a system extension.
  static constexpr const char* kApproveSystemExtension = "to approve the system extension, run velto-sysextctl approve";
  // What stands here for the System Settings addresses that contain `part` (an anchor or a
  // pane), in the log line; later registrations of the same part replace earlier ones.
  void registerSettingsHint(std::string part, std::string hint);
  // The System Settings addresses asked for, in order.
  std::vector<std::string> settingsAddresses() const;
  void clearSettingsAddresses();

  // Null goes back to the default opener.
  void setOpener(std::shared_ptr<URLOpener> opener);

 private:
  std::string settingsHint(const std::string& url) const;

  mutable std::mutex mutex_;
  std::shared_ptr<URLOpener> opener_;
  std::vector<std::pair<std::string, std::string>> settingsHints_ = {
      {"Privacy_ScreenCapture", "nothing to grant under X"},
      {"com.apple.LoginItems-Settings.extension", kApproveSystemExtension},
      {"com.apple.preference.security?General", kApproveSystemExtension}};
  std::vector<std::string> settingsAddresses_;
};

}  // namespace platform::appkit
