#pragma once

#include "packages/Common/DebugText.h"

namespace Common {

// Equality by debug text: two values are equal when debugText() renders them alike. For state
// types whose cases carry values (an error, say) that cannot be compared themselves. The
// adopter derives from ReflectiveEquatable<Self> and gives itself a debugDescription() (or a
// description()) that names the case and renders its values, e.g. with debugText():
//
//   struct State : Common::ReflectiveEquatable<State> {
//     std::string debugDescription() const;  // "State.error(Error Domain=...)"
//   };
template <class Self>
struct ReflectiveEquatable {
  friend bool operator==(const Self& a, const Self& b) { return debugText(a) == debugText(b); }
};

}  // namespace Common
