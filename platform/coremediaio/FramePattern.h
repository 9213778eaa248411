#pragma once

#include "platform/coremediaio/PixelBuffer.h"

#include <cstdint>
#include <string>

namespace platform::coremediaio {

// A known picture for frame `index`: every visible byte follows from the frame index, the plane,
// the row and the column, so that a reader can tell whose frame it got and whether it is whole.
// Row padding stays zero. The frame producer tool draws it; tests compare its hashes.
void fillFramePattern(PixelBuffer& buffer, std::uint64_t index);

// A 64-bit FNV-1a hash of the visible bytes of one plane, row by row (padding excluded), so two
// buffers with the same picture hash alike whatever their row padding.
std::uint64_t planeHash(const PixelBuffer& buffer, std::size_t plane);

// The hashes of all planes as lower-case hexadecimal joined by ",".
std::string planeHashes(const PixelBuffer& buffer);

// Bytes of picture in one row of a plane (its width times the plane's bytes per sample).
std::size_t visibleBytesPerRow(const PixelBuffer& buffer, std::size_t plane);

}  // namespace platform::coremediaio
