// The router's frame buffer image: 1080 rows of 8192 bytes (2048 pixels of
// A, R, G, B), 8,847,360 bytes in all. A frame occupies its top-left corner.
#pragma once

#include <cstdint>

namespace vexaport {

inline constexpr uint32_t kFrameRowBytes = 8192;
inline constexpr uint32_t kFrameRows = 1080;
inline constexpr uint32_t kFrameBufferBytes = kFrameRowBytes * kFrameRows;  // 8,847,360

}  // namespace vexaport
