#include "seglib/segmentation/impl/c_interface/qovra_mce_config_helpers.h"

#include <iterator>
#include <sstream>

#include "seglib/segmentation/impl/c_interface/qovra_frame_helpers.h"

namespace qovra {

namespace {

template <std::size_t N>
std::string NameAt(const char* const (&names)[N], int value) {
  const auto index = static_cast<unsigned>(value);
  return index < N ? names[index] : "";
}

}  // namespace

bool IsEnabled(const qovra_mce_of_pooling_config& config) {
  return config.erosion_kernel_size != 0 && config.pool_size != 0 && config.motion_threshold != 0.0f;
}

bool IsEnabled(const qovra_mce_of_rigid_model_config& config) { return config.stiffnes_coeff != 0.0f; }

bool IsEnabled(const qovra_mce_of_in_bbox_config& config) {
  return config.max_previous_bbox_area != 0.0f && config.max_estimated_bbox_area != 0.0f &&
         config.bbox_expanding_margin_coeff != 0.0f;
}

bool IsEnabled(const qovra_mce_nn_bbox_config& config) { return config.step > 0; }

std::string ToLogString(const qovra_mce_size& size) {
  if (size.width == 0 && size.height == 0) return "unchanged (input size)";
  std::ostringstream out;
  out << size.width << "x" << size.height;
  return out.str();
}

std::string ToLogString(const qovra_mce_of_pooling_config& config) {
  if (!IsEnabled(config)) return "disabled";
  std::ostringstream out;
  out << "(erosion_kernel_size: " << config.erosion_kernel_size << ", pool_size: " << config.pool_size
      << ", motion_threshold: " << config.motion_threshold << ")";
  return out.str();
}

std::string ToLogString(const qovra_mce_of_in_bbox_config& config) {
  if (!IsEnabled(config)) return "disabled";
  std::ostringstream out;
  out << "(max_previous_bbox_area: " << config.max_previous_bbox_area
      << ", max_estimated_bbox_area: " << config.max_estimated_bbox_area
      << ", bbox_expanding_margin_coeff: " << config.bbox_expanding_margin_coeff << ")";
  return out.str();
}

std::string ToLogString(const qovra_mce_of_rigid_model_config& config) {
  if (!IsEnabled(config)) return "disabled";
  std::ostringstream out;
  out << "(stiffnes_coeff: " << config.stiffnes_coeff << ")";
  return out.str();
}

std::string ToLogString(const qovra_mce_nn_bbox_config& config) {
  if (!IsEnabled(config)) return "disabled";
  std::ostringstream out;
  out << "(step: " << config.step << ", move margin: " << config.move_margin
      << ", receptive field margin: " << config.receptive_field_margin
      << ", lower bound limit: " << config.lower_bound_limit << ")";
  return out.str();
}

std::string ToLogString(const qovra_mce_green_screen_segmentation_spec& spec) {
  std::ostringstream out;
  out << "(lower_threshold: " << spec.lower_threshold << ", upper_threshold: " << spec.upper_threshold
      << ", key_R: " << static_cast<unsigned>(spec.key_R) << ", key_G: " << static_cast<unsigned>(spec.key_G)
      << ", key_B: " << static_cast<unsigned>(spec.key_B) << ")";
  return out.str();
}

std::string ToLogString(const qovra_mce_apple_segmentation_spec& spec) {
  std::ostringstream out;
  out << "(quality_level: " << ToLogString(spec.quality_level)
      << ", output_pixel_format: " << DepthTypeToLogName(spec.depth_type) << ")";
  return out.str();
}

std::string ToLogString(qovra_mce_winml_device_type device_type) {
  static const char* const kNames[] = {"default", "cpu", "directx", "directx_with_high_performance",
                                       "directx_min_power"};
  return NameAt(kNames, device_type);
}

std::string ToLogString(qovra_mce_engine_mode mode) {
  static const char* const kNames[] = {"combined", "nn_only", "decide_at_runtime", "deduce", "fake"};
  return NameAt(kNames, mode);
}

std::string ToLogString(qovra_mce_nn_input_mode mode) {
  static const char* const kNames[] = {"full_frame", "full_frame_padded"};
  return NameAt(kNames, mode);
}

std::string ToLogString(qovra_mce_apple_seg_quality_level quality_level) {
  static const char* const kNames[] = {"accurate", "balanced", "fast"};
  return NameAt(kNames, quality_level);
}

}  // namespace qovra
