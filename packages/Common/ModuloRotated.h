#pragma once

#include "platform/observe/CurrentValueSubject.h"
#include "platform/observe/Publisher.h"

#include <cmath>
#include <concepts>
#include <utility>

namespace Common {

// ((value fmod 360) + 360) fmod 360: an angle in degrees from 0 (included) to 360 (excluded)
// for every finite value; NaN for NaN and the infinities; -0 gives 0.
template <std::floating_point T>
T moduloRotated(T value) {
  const T full = static_cast<T>(360);
  return std::fmod(std::fmod(value, full) + full, full);
}

// An angle in degrees kept by moduloRotated that publishes every value written to it, also an
// unchanged one, like Clamped: the publisher is shared by copies and starts with the default
// as given, unrotated.
template <std::floating_point T>
class ModuloRotated {
 public:
  explicit ModuloRotated(T defaultValue) : number_(moduloRotated(defaultValue)), projectedValue_(defaultValue) {}

  T wrappedValue() const { return number_; }
  operator T() const { return number_; }

  void setWrappedValue(T value) {
    number_ = moduloRotated(value);
    projectedValue_.send(number_);
  }
  ModuloRotated& operator=(T value) {
    setWrappedValue(value);
    return *this;
  }
  template <class F>
  void modify(F&& change) {
    T value = number_;
    std::forward<F>(change)(value);
    setWrappedValue(value);
  }

  const platform::observe::CurrentValueSubject<T>& projectedValue() const { return projectedValue_; }
  platform::observe::Publisher<T> publisher() const { return projectedValue_.publisher(); }

 private:
  T number_;
  platform::observe::CurrentValueSubject<T> projectedValue_;
};

}  // namespace Common
