#pragma once

namespace qovra {

// A 16-bit unsigned value made a type of its own by a tag, so that arguments of the same width
// cannot be swapped.
template <typename Tag>
class TaggedType {
 public:
  constexpr explicit TaggedType(unsigned short value) : value_(value) {}
  constexpr unsigned short value() const { return value_; }

 private:
  unsigned short value_;
};

struct PercentageTag {};
struct FPSTag {};

using TaggedType4Percentage = TaggedType<PercentageTag>;
using TaggedType4FPS = TaggedType<FPSTag>;

}  // namespace qovra
