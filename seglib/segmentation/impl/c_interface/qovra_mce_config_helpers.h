#pragma once

#include <istream>
#include <ostream>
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

// The texts of the engine mode ("combined", "nn_only", "decide_at_runtime", "deduce", "fake") and
// of the network input mode ("full_frame", "full_frame_padded"); null for other values.
const char* EngineModeToString(qovra_mce_engine_mode mode);
const char* NNInputModeToString(qovra_mce_nn_input_mode mode);

}  // namespace qovra

// Text forms on standard streams, beside the C enumerations so that lookup finds them. Writing a
// value without a text writes nothing; reading takes one word and stores the value of exactly that
// text, or fails the stream and leaves the value as it was.
std::ostream& operator<<(std::ostream& out, qovra_mce_engine_mode mode);
std::ostream& operator<<(std::ostream& out, qovra_mce_nn_input_mode mode);
std::istream& operator>>(std::istream& in, qovra_mce_engine_mode& mode);
std::istream& operator>>(std::istream& in, qovra_mce_nn_input_mode& mode);
