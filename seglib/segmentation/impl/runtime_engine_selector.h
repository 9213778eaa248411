#pragma once

#include <cstdint>

namespace qovra {

// Chooses between the combined engine (0) and the NN-only engine (1) before every operation.
class RuntimeEngineSelector {
 public:
  virtual ~RuntimeEngineSelector() = default;
  virtual uint64_t SelectEngine() = 0;
};

}  // namespace qovra
