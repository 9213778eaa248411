#pragma once

#include "packages/Common/ClosedRange.h"
#include "platform/observe/CurrentValueSubject.h"
#include "platform/observe/Publisher.h"

#include <utility>

namespace Common {

// min(max(value, lower bound), upper bound), where max(a, b) is b when b >= a and min(a, b) is
// b when b < a: a value that compares with nothing (NaN) stays as it is.
template <class T>
T clamped(const T& value, const ClosedRange<T>& to) {
  const T& atLeastLower = to.lowerBound >= value ? to.lowerBound : value;
  return to.upperBound < atLeastLower ? to.upperBound : atLeastLower;
}

// A value kept inside a closed range that publishes every value written to it, also an
// unchanged one. The publisher is shared by copies of the wrapper; a new subscriber receives
// its current value at once. Until the first write, the publisher's current value is the
// default as given, unclamped. Values are delivered on the writing thread; the owner
// serialises access.
template <class T>
class Clamped {
 public:
  Clamped(ClosedRange<T> toRange, T defaultValue)
      : number_(clamped(defaultValue, toRange)), range_(toRange), projectedValue_(std::move(defaultValue)) {}

  const T& wrappedValue() const { return number_; }
  operator const T&() const { return number_; }

  void setWrappedValue(T value) {
    number_ = clamped(value, range_);
    projectedValue_.send(number_);
  }
  Clamped& operator=(T value) {
    setWrappedValue(std::move(value));
    return *this;
  }
  // A read, change and write back counts as one write.
  template <class F>
  void modify(F&& change) {
    T value = number_;
    std::forward<F>(change)(value);
    setWrappedValue(std::move(value));
  }

  const ClosedRange<T>& range() const { return range_; }
  const platform::observe::CurrentValueSubject<T>& projectedValue() const { return projectedValue_; }
  platform::observe::Publisher<T> publisher() const { return projectedValue_.publisher(); }

 private:
  T number_;
  ClosedRange<T> range_;
  platform::observe::CurrentValueSubject<T> projectedValue_;
};

}  // namespace Common
