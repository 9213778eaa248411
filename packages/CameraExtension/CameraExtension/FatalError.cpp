#include "packages/CameraExtension/CameraExtension/FatalError.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace CameraExtension {

void fatalError(std::string_view message) {
  const std::string line = "Fatal error: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // No clean-up: other threads may be in the middle of anything.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace CameraExtension
