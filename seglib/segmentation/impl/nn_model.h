#pragma once

#include <memory>

namespace qovra {

// What a back-end can tell about a loaded model. No built-in back-end tells anything yet.
struct NNModelInfo {
  virtual ~NNModelInfo() = default;
};

// A loaded neural-network model of one back-end. Models are held through shared references, so
// one model can serve several segmentations and outlive the handle that created it.
class NNModel {
 public:
  virtual ~NNModel() = default;
  // Null when the back-end has nothing to tell.
  virtual std::shared_ptr<const NNModelInfo> GetModelInfo() const = 0;
};

}  // namespace qovra
