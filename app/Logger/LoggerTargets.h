#pragma once

#include <cstdint>

// The destinations of a log call, as a bit set: the system log (2), the log file (4) and crash
// reporting (8). Calls that name none go to all three.
class LoggerTargets {
 public:
  using RawValue = std::uint32_t;

  constexpr LoggerTargets() = default;
  constexpr explicit LoggerTargets(RawValue rawValue) : rawValue_(rawValue) {}

  static const LoggerTargets systemLog;
  static const LoggerTargets logFile;
  static const LoggerTargets cloud;
  static const LoggerTargets all;

  constexpr RawValue rawValue() const { return rawValue_; }
  constexpr bool contains(LoggerTargets other) const { return (rawValue_ & other.rawValue_) == other.rawValue_; }
  constexpr bool isEmpty() const { return rawValue_ == 0; }
  constexpr LoggerTargets removing(LoggerTargets other) const { return LoggerTargets(rawValue_ & ~other.rawValue_); }

  friend constexpr LoggerTargets operator|(LoggerTargets a, LoggerTargets b) {
    return LoggerTargets(a.rawValue_ | b.rawValue_);
  }
  friend constexpr bool operator==(LoggerTargets, LoggerTargets) = default;

 private:
  RawValue rawValue_ = 0;
};

inline constexpr LoggerTargets LoggerTargets::systemLog{2};
inline constexpr LoggerTargets LoggerTargets::logFile{4};
inline constexpr LoggerTargets LoggerTargets::cloud{8};
inline constexpr LoggerTargets LoggerTargets::all{2 | 4 | 8};
