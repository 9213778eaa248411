#pragma once

#include <cstdint>
#include <memory>

#include "seglib/segmentation/impl/model_update_call_stats.h"
#include "seglib/segmentation/impl/model_update_decision.h"
#include "seglib/segmentation/impl/segmentation_types.h"

namespace qovra {

// Starts a model update once `period` frames have passed since the frame of the last model run.
class PeriodicModelUpdateDecision final : public ModelUpdateDecision {
 public:
  explicit PeriodicModelUpdateDecision(uint64_t period) : period_(period) {}

  bool CheckCondition(const ModelUpdateCallStats& call_stats, const SegmentedMask& mask, uint64_t frame_id,
                      const SegmentedMask& model_mask, uint64_t model_frame_id) const override;

 private:
  uint64_t period_;
};

std::unique_ptr<ModelUpdateDecision> CreatePeriodicModelUpdateDecision(uint64_t period);

}  // namespace qovra
