// Frame files, as StillPress writes them: width and height as big-endian
// 16-bit numbers, then width x height pixels of four bytes A, R, G, B, row
// after row. The frame buffer image holds a frame in its top-left corner.
#pragma once

#include <cstdint>
#include <span>

namespace vexaport {

inline constexpr std::size_t kFrameHeaderBytes = 4;

enum class FrameFileStatus : uint8_t {
  Composed,   // the frame's rows are in the image
  TooLarge,   // wider than 1920 or higher than 1080: not loaded
  Truncated,  // shorter than its header says (or than a header)
};

struct FrameFileResult {
  FrameFileStatus status;
  uint32_t width = 0;
  uint32_t height = 0;
  std::size_t bytesNeeded = 0;  // header plus pixels, as the header says
};

// Copies the frame in `file` into `image` (8,847,360 bytes, already zero):
// row r to offset r x 8192. Reads nothing past the end of `file` and leaves
// `image` untouched unless the result is Composed.
FrameFileResult ComposeFrameImage(std::span<const uint8_t> file, std::span<uint8_t> image);

}  // namespace vexaport
