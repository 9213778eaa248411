#pragma once

#include "packages/Common/BaseError.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The crash-reporting client as the logger uses it: started once with its options, then given
// captured messages, captured errors and breadcrumbs. Implementations are safe to call from
// any thread.
enum class CrashReportLevel { none, debug, info, warning, error, fatal };

const char* toString(CrashReportLevel level);

struct Breadcrumb {
  CrashReportLevel level = CrashReportLevel::info;
  std::string category;
  std::string message;
  friend bool operator==(const Breadcrumb&, const Breadcrumb&) = default;
};

struct CrashReportingOptions {
  // The service's project address: "https://<32 hex digits>@<host>/<project number>".
  std::string dsn;
  // The release track's name ("engineering" ... "production").
  std::string environment;
  bool enableAppHangTracking = false;
  bool enableUncaughtExceptionReporting = true;
  // Keeps a breadcrumb (true) or drops it; applies to every breadcrumb the client records.
  std::function<bool(const Breadcrumb&)> beforeBreadcrumb;
};

class CrashReportingClient {
 public:
  using Tags = std::map<std::string, std::string>;

  virtual ~CrashReportingClient() = default;
  virtual void start(CrashReportingOptions options) = 0;
  virtual void captureMessage(const std::string& message) = 0;
  virtual void captureError(const Common::PlatformError& error, const Tags& tags) = 0;
  virtual void addBreadcrumb(const Breadcrumb& breadcrumb) = 0;
};

// The client while no DSN is set: does nothing.
class NoOpCrashReportingClient final : public CrashReportingClient {
 public:
  void start(CrashReportingOptions) override {}
  void captureMessage(const std::string&) override {}
  void captureError(const Common::PlatformError&, const Tags&) override {}
  void addBreadcrumb(const Breadcrumb&) override {}
};

// Keeps everything it is given, for tests; breadcrumbs pass the options' filter first.
class RecordingCrashReportingClient final : public CrashReportingClient {
 public:
  struct CapturedError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
    Tags tags;
  };

  void start(CrashReportingOptions options) override;
  void captureMessage(const std::string& message) override;
  void captureError(const Common::PlatformError& error, const Tags& tags) override;
  void addBreadcrumb(const Breadcrumb& breadcrumb) override;

  std::optional<CrashReportingOptions> options() const;
  int startCount() const;
  std::vector<std::string> messages() const;
  std::vector<CapturedError> errors() const;
  std::vector<Breadcrumb> breadcrumbs() const;

 private:
  mutable std::mutex mutex_;
  std::optional<CrashReportingOptions> options_;
  int starts_ = 0;
  std::vector<std::string> messages_;
  std::vector<CapturedError> errors_;
  std::vector<Breadcrumb> breadcrumbs_;
};

// Whether a DSN has the service's form: https, a public key of 32 hexadecimal digits as the user,
// a host and a decimal project number as the path.
bool isValidCrashReportingDSN(std::string_view dsn);

// The client of this process, chosen from the setting VELTO_CRASH_REPORTING_DSN (an environment
// variable; no DSN is built in). `announcement` receives the one log line that says why crash
// reporting is off; there is no client that sends events in this build, so every setting gives
// the no-op client.
std::shared_ptr<CrashReportingClient> makeCrashReportingClient(std::string& announcement);

inline constexpr const char* kCrashReportingDSNSetting = "VELTO_CRASH_REPORTING_DSN";
