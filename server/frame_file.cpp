#include "server/frame_file.h"

#include <cstring>

#include "server/hardware_controller.h"

namespace vexaport {

FrameFileResult ComposeFrameImage(std::span<const uint8_t> file, std::span<uint8_t> image) {
  FrameFileResult result{FrameFileStatus::Truncated};
  result.bytesNeeded = kFrameHeaderBytes;
  if (file.size() < kFrameHeaderBytes) return result;
  result.width = (uint32_t{file[0]} << 8) | file[1];
  result.height = (uint32_t{file[2]} << 8) | file[3];
  const std::size_t rowBytes = std::size_t{result.width} * 4;
  result.bytesNeeded = kFrameHeaderBytes + rowBytes * result.height;
  if (result.width > kMaxFrameWidth || result.height > kMaxFrameHeight) {
    result.status = FrameFileStatus::TooLarge;
    return result;
  }
  if (file.size() < result.bytesNeeded || image.size() < kFrameBufferBytes) return result;
  const uint8_t* row = file.data() + kFrameHeaderBytes;
  for (uint32_t r = 0; r < result.height; ++r, row += rowBytes) {
    std::memcpy(image.data() + std::size_t{r} * kFrameRowBytes, row, rowBytes);
  }
  result.status = FrameFileStatus::Composed;
  return result;
}

}  // namespace vexaport
