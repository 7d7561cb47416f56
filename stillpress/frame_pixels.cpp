#include "stillpress/frame_pixels.h"

#include <bit>
#include <cstring>

#include "stillpress/image_memory.h"

namespace vexaport {
namespace {

constexpr uint32_t kOpaqueAlpha = 0xFF000000u;

// A pixel word 0xAARRGGBB as it must sit in memory for the bytes to read
// A, R, G, B in that order.
constexpr uint32_t ToFrameOrder(uint32_t argb) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(argb);
  return argb;
}

// Rewrites one row of 0xAARRGGBB words into frame byte order. `orAlpha` is
// ORed into every word first, for formats whose alpha byte is unused.
void RowToFrameOrder(uint32_t* row, std::size_t count, uint32_t orAlpha) {
  for (std::size_t x = 0; x < count; ++x) row[x] = ToFrameOrder(row[x] | orAlpha);
}

}  // namespace

std::array<uint8_t, FramePixels::kHeaderBytes> FramePixels::EncodeHeader(uint16_t width, uint16_t height) {
  return {static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>(height >> 8),
          static_cast<uint8_t>(height & 0xFF)};
}

std::optional<FramePixels> FramePixels::FromImage(QImage image) {
  if (image.isNull() || image.width() > kMaxSidePixels || image.height() > kMaxSidePixels) {
    return std::nullopt;
  }
  // RGB32 words are 0xffRRGGBB already; taking them as they are saves a
  // copy of the whole image. The alpha byte is forced anyway, so a decoder
  // that left it undefined cannot leak into the frame.
  uint32_t orAlpha = 0;
  if (image.format() == QImage::Format_RGB32) {
    orAlpha = kOpaqueAlpha;
  } else if (image.format() != QImage::Format_ARGB32) {
    image = std::move(image).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) return std::nullopt;
  }

  const auto width = static_cast<std::size_t>(image.width());
  const auto height = static_cast<std::size_t>(image.height());
  const std::size_t packedRowBytes = width * kBytesPerPixel;
  const auto stride = static_cast<std::size_t>(image.bytesPerLine());
  uint8_t* bits = image.bits();  // detaches, so the pixels are ours to rewrite
  if (bits == nullptr) return std::nullopt;
  for (std::size_t y = 0; y < height; ++y) {
    uint8_t* row = bits + y * packedRowBytes;
    // Rows closer together than the image's stride move forward in place;
    // a packed row never overtakes the row it is read from.
    if (stride != packedRowBytes) std::memmove(row, bits + y * stride, packedRowBytes);
    RowToFrameOrder(reinterpret_cast<uint32_t*>(row), width, orAlpha);
  }
  return FramePixels(std::move(image));
}

std::optional<FramePixels> FramePixels::Blank(uint16_t width, uint16_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  // ARGB32 rows of any width are whole words: the rows come out packed.
  const QSize size(width, height);
  QImage image = AllocateLargeImage(size, QImage::Format_ARGB32);
  if (image.isNull()) image = QImage(size, QImage::Format_ARGB32);
  if (image.isNull()) return std::nullopt;
  return FramePixels(std::move(image));
}

std::span<uint8_t> FramePixels::MutableBytes() {
  const std::size_t size = static_cast<std::size_t>(storage_.width()) * static_cast<std::size_t>(storage_.height()) *
                           kBytesPerPixel;
  return {storage_.bits(), size};
}

std::span<const uint8_t> FramePixels::Bytes() const {
  const std::size_t size = static_cast<std::size_t>(storage_.width()) * static_cast<std::size_t>(storage_.height()) *
                           kBytesPerPixel;
  return {storage_.constBits(), size};
}

}  // namespace vexaport
