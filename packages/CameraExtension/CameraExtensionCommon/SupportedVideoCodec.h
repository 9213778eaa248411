#pragma once

#include <cstdint>
#include <optional>

namespace CameraExtensionCommon {

// The pixel formats the camera may advertise; each raw value is the format's four-character code.
enum class SupportedVideoCodec : std::uint32_t {
  nv12 = 0x34323076,  // '420v': 8-bit 4:2:0 bi-planar luma and chroma, video range
  bgra = 0x42475241,  // 'BGRA': 32-bit blue, green, red, alpha
};

// The codec of a raw value; none for any other value.
constexpr std::optional<SupportedVideoCodec> supportedVideoCodec(std::uint32_t rawValue) {
  switch (rawValue) {
    case static_cast<std::uint32_t>(SupportedVideoCodec::nv12):
      return SupportedVideoCodec::nv12;
    case static_cast<std::uint32_t>(SupportedVideoCodec::bgra):
      return SupportedVideoCodec::bgra;
    default:
      return std::nullopt;
  }
}

constexpr std::uint32_t rawValue(SupportedVideoCodec codec) { return static_cast<std::uint32_t>(codec); }

}  // namespace CameraExtensionCommon
