#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Which line of releases the application belongs to and which back-end it talks to. Every
// reader goes to the bundle and the user defaults afresh; nothing is cached. Any thread.
namespace Configuration {

struct ReleaseLookup;

// The release track, ordered engineering < test < alpha < beta < production.
class Release {
 public:
  enum Value : std::uint8_t { engineering, test, alpha, beta, production };

  constexpr Release(Value value) : value_(value) {}
  constexpr Value value() const { return value_; }
  friend constexpr bool operator==(Release, Release) = default;
  friend constexpr auto operator<=>(Release, Release) = default;

  // Only the exact lower-case raw values.
  static std::optional<Release> fromRawValue(std::string_view rawValue);
  // The raw value lower-cased first; nothing is trimmed.
  static std::optional<Release> fromStoredText(std::string_view text);
  std::string_view rawValue() const;

  // The build's own track: the bundle's "ReleaseConfiguration"; production when it is missing
  // or names no release, and then "No release configuration found. Falling back to
  // production." is logged at error level, on every evaluation that falls back.
  static Release bundleDefault();
  // The track in force: the user default "ReleaseConfiguration" when it names a release, else
  // bundleDefault(). (The name `default` is a C++ keyword.)
  static Release defaultValue();
  // The track whose updates are followed: the release override, else the user default
  // "UpdateReleaseConfiguration", else bundleDefault().
  static Release effectiveUpdate();
  // Writes the update override ("UpdateReleaseConfiguration"); none removes it.
  static void setUpdateOverride(std::optional<Release> release);
  // Clears the update override when the update track equals the build's own track.
  static void removeUpdateOverrideIfCurrent();

  // defaultValue() without logging, for the logger's own start-up: the release, and whether
  // the bundle's track fell back to production (its line is then for the caller to log once
  // the logger exists).
  static ReleaseLookup lookupDefault();
  // Logs the fallback line of bundleDefault().
  static void logBundleFallback();

 private:
  Value value_;
};

struct ReleaseLookup {
  Release release;
  bool bundleFellBack = false;
};

// The service environment, ordered development < stage < production.
class Service {
 public:
  enum Value : std::uint8_t { development, stage, production };

  constexpr Service(Value value) : value_(value) {}
  constexpr Value value() const { return value_; }
  friend constexpr bool operator==(Service, Service) = default;
  friend constexpr auto operator<=>(Service, Service) = default;

  static std::optional<Service> fromRawValue(std::string_view rawValue);
  static std::optional<Service> fromStoredText(std::string_view text);
  std::string_view rawValue() const;

  // The user default "ServiceConfiguration" when it names a service; production otherwise.
  static Service defaultValue();

 private:
  Value value_;
};

// Logs the launch summary at info level, one line each: "Release: ", "Update track: ",
// "Service: ", then "Release override: ", "Update override: " and "Service override: " where
// the user default names a value.
void logSummary();

inline constexpr const char* kReleaseConfigurationKey = "ReleaseConfiguration";
inline constexpr const char* kUpdateReleaseConfigurationKey = "UpdateReleaseConfiguration";
inline constexpr const char* kServiceConfigurationKey = "ServiceConfiguration";

}  // namespace Configuration

template <>
struct std::hash<Configuration::Release> {
  std::size_t operator()(Configuration::Release release) const noexcept { return release.value(); }
};

template <>
struct std::hash<Configuration::Service> {
  std::size_t operator()(Configuration::Service service) const noexcept { return service.value(); }
};
