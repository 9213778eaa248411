#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

// A point in wall-clock time (the type of platform::concurrency::WallTime).
using Date = std::chrono::system_clock::time_point;

// Formats dates with a fixed pattern, the Gregorian calendar and ASCII digits, whatever the
// user's locale. Pattern letters: "yyyy" year (at least four digits), "MM" month, "dd" day,
// "HH" hour 00-23, "mm" minute, "ss" second, "SSS" milliseconds (truncated); any other
// character stands for itself except further ASCII letters, which are refused.
class DateFormatter {
 public:
  // Throws std::invalid_argument for a pattern letter that is not listed above.
  explicit DateFormatter(std::string_view pattern, std::chrono::seconds secondsFromGMT = {});

  // The pattern "yyyy-MM-dd HH:mm:ss:SSS" in GMT, for example "2024-03-05 17:04:09:123".
  static const DateFormatter& timestampFormatter();

  std::string string(Date date) const;

 private:
  enum class Field { literal, year, month, day, hour, minute, second, millisecond };
  struct Piece {
    Field field;
    std::string text;  // for literals
  };

  std::vector<Piece> pieces_;
  std::chrono::seconds offset_;
};

}  // namespace platform::foundation
