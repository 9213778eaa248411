#pragma once

namespace Common {

// The values from lowerBound to upperBound, both included.
template <class T>
struct ClosedRange {
  T lowerBound;
  T upperBound;

  bool contains(const T& value) const { return !(value < lowerBound) && !(upperBound < value); }
  friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

}  // namespace Common
