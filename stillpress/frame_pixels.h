// Frame files, as the frame store loads them into the router's frame buffer:
// a 4-byte header (width, then height, each 16 bits big-endian) followed by
// the pixels, rows top to bottom, each row left to right, 4 bytes per pixel
// in the order alpha, red, green, blue, rows packed with nothing after the
// last one.
#pragma once

#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vexaport {

// The pixels of one still in frame order. The decoded image is held once:
// its 32-bit pixels are rewritten in place into A, R, G, B bytes.
class FramePixels {
 public:
  static constexpr std::size_t kHeaderBytes = 4;
  static constexpr std::size_t kBytesPerPixel = 4;
  // Longest side in pixels that the 16-bit header fields can describe.
  static constexpr int kMaxSidePixels = 0xFFFF;

  // The header of a frame of `width` × `height` pixels.
  static std::array<uint8_t, kHeaderBytes> EncodeHeader(uint16_t width, uint16_t height);

  // Converts `image` from any format, unpremultiplying alpha where the
  // format is premultiplied; formats without alpha come out opaque (alpha
  // 0xFF). nullopt when the image is null, a side is longer than
  // kMaxSidePixels, or the conversion runs out of memory.
  static std::optional<FramePixels> FromImage(QImage image);

  // A frame of `width` × `height` pixels whose bytes are left uninitialised
  // for a decoder to fill in frame order through MutableBytes(). nullopt
  // when a side is 0 or the memory cannot be had.
  static std::optional<FramePixels> Blank(uint16_t width, uint16_t height);

  uint16_t Width() const { return static_cast<uint16_t>(storage_.width()); }
  uint16_t Height() const { return static_cast<uint16_t>(storage_.height()); }
  std::array<uint8_t, kHeaderBytes> Header() const { return EncodeHeader(Width(), Height()); }
  // Width × height × 4 bytes.
  std::span<const uint8_t> Bytes() const;
  std::span<uint8_t> MutableBytes();

 private:
  explicit FramePixels(QImage storage) : storage_(std::move(storage)) {}

  QImage storage_;  // 32 bits a pixel, rows packed, bytes already in frame order
};

}  // namespace vexaport
