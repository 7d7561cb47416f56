/*
 * Builds frame headers and FramePixels, either over freshly allocated memory or wrapped around
 * pixels kept alive by another owner.
 */
#include "stillpress/frame_pixels.h"

#include <utility>

#include "common/image_memory.h"

namespace vexaport {

std::array<uint8_t, FramePixels::kHeaderBytes> FramePixels::EncodeHeader(uint16_t width, uint16_t height) {
  // High byte first: width 640 (0x0280) gives 0x02, 0x80.
  return {static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>(height >> 8),
          static_cast<uint8_t>(height & 0xFF)};
}

std::optional<FramePixels> FramePixels::Blank(uint16_t width, uint16_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  // Counted in std::size_t, so 65535 × 65535 × 4 cannot overflow.
  auto memory = std::make_shared<ImageMemory>(ImageMemory::Allocate(std::size_t{width} * height * kBytesPerPixel));
  if (memory->Empty()) return std::nullopt;
  uint8_t* pixels = memory->Data();
  // The memory becomes the frame's owner.
  return FramePixels(std::move(memory), pixels, width, height);
}

FramePixels FramePixels::Wrap(std::shared_ptr<void> owner, uint8_t* pixels, uint16_t width, uint16_t height) {
  return FramePixels(std::move(owner), pixels, width, height);
}

}  // namespace vexaport
