#pragma once

#include <string>

#include "qovra/qovra_mce.h"

namespace qovra {

// Whether an optional optical-flow or network-box mechanism is switched on by its record.
bool IsEnabled(const qovra_mce_of_pooling_config& config);
bool IsEnabled(const qovra_mce_of_rigid_model_config& config);
bool IsEnabled(const qovra_mce_of_in_bbox_config& config);
bool IsEnabled(const qovra_mce_nn_bbox_config& config);

// Renderings of configuration values in the engine's log lines.
std::string ToLogString(const qovra_mce_size& size);
std::string ToLogString(const qovra_mce_of_pooling_config& config);
std::string ToLogString(const qovra_mce_of_in_bbox_config& config);
std::string ToLogString(const qovra_mce_of_rigid_model_config& config);
std::string ToLogString(const qovra_mce_nn_bbox_config& config);
std::string ToLogString(const qovra_mce_green_screen_segmentation_spec& spec);
std::string ToLogString(const qovra_mce_apple_segmentation_spec& spec);
std::string ToLogString(qovra_mce_winml_device_type device_type);
std::string ToLogString(qovra_mce_engine_mode mode);
std::string ToLogString(qovra_mce_nn_input_mode mode);
std::string ToLogString(qovra_mce_apple_seg_quality_level quality_level);

}  // namespace qovra
