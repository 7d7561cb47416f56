// Frame files, as StillPress writes them: width and height as big-endian
// 16-bit numbers, then width x height pixels of four bytes A, R, G, B, row
// after row. The frame buffer image holds a frame in its top-left corner.
#pragma once

#include <cstdint>
#include <span>

namespace vexaport {

inline constexpr std::size_t kFrameHeaderBytes = 4;

enum class FrameFileStatus : uint8_t {
  Composed,     // the frame's rows are in the image
  TooLarge,     // wider than 1920 or higher than 1080: not loaded
  Truncated,    // shorter than its header says (or than a header)
  SizeUnknown,  // the file's size could not be read
  ReadFailed,   // reading failed with `error`
};

struct FrameFileResult {
  FrameFileStatus status;
  uint32_t width = 0;
  uint32_t height = 0;
  std::size_t bytesNeeded = 0;  // header plus pixels, as the header says
  std::size_t fileBytes = 0;    // what the file holds, as far as it could be read
  int error = 0;                // errno of a failed read
};

// Reads the frame file open at `fd` into `image` (8,847,360 bytes): row r
// straight from the file to offset r x 8192, every byte the frame does not
// cover zero. Reads nothing past the end of the file or of `image`; `image`
// holds the frame only when the result is Composed, and anything otherwise.
FrameFileResult ReadFrameImage(int fd, std::span<uint8_t> image);

}  // namespace vexaport
