#pragma once

#include <stdexcept>

namespace velto {

// Thrown by root-window operations that the Views root window does not support.
class NotImplementedException : public std::logic_error {
 public:
  NotImplementedException() : std::logic_error("Not implemented.") {}
};

}  // namespace velto
