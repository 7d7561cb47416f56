// Frame files, as the frame store loads them into the router's frame buffer:
// a 4-byte header (width, then height, each 16 bits big-endian) followed by
// the pixels, rows top to bottom, each row left to right, 4 bytes per pixel
// in the order alpha, red, green, blue, rows packed with nothing after the
// last one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vexaport {

// The pixels of one still in frame order, held once, in memory that the
// decoder that made them chose (see Blank and Wrap).
class FramePixels {
 public:
  static constexpr std::size_t kHeaderBytes = 4;
  static constexpr std::size_t kBytesPerPixel = 4;
  // Longest side in pixels that the 16-bit header fields can describe.
  static constexpr int kMaxSidePixels = 0xFFFF;

  // The header of a frame of `width` × `height` pixels.
  static std::array<uint8_t, kHeaderBytes> EncodeHeader(uint16_t width, uint16_t height);

  // A frame of `width` × `height` pixels whose bytes are left uninitialised
  // for a decoder to fill in frame order through MutableBytes(). nullopt
  // when a side is 0 or the memory cannot be had.
  static std::optional<FramePixels> Blank(uint16_t width, uint16_t height);

  // A frame over `pixels`: width × height × 4 bytes already in frame order,
  // which stay valid as long as `owner` lives.
  static FramePixels Wrap(std::shared_ptr<void> owner, uint8_t* pixels, uint16_t width, uint16_t height);

  uint16_t Width() const { return width_; }
  uint16_t Height() const { return height_; }
  std::array<uint8_t, kHeaderBytes> Header() const { return EncodeHeader(width_, height_); }
  // Width × height × 4 bytes.
  std::span<const uint8_t> Bytes() const { return {pixels_, ByteCount()}; }
  std::span<uint8_t> MutableBytes() { return {pixels_, ByteCount()}; }

 private:
  FramePixels(std::shared_ptr<void> owner, uint8_t* pixels, uint16_t width, uint16_t height)
      : owner_(std::move(owner)), pixels_(pixels), width_(width), height_(height) {}

  std::size_t ByteCount() const { return std::size_t{width_} * height_ * kBytesPerPixel; }

  std::shared_ptr<void> owner_;  // keeps the pixels alive
  uint8_t* pixels_;
  uint16_t width_;
  uint16_t height_;
};

}  // namespace vexaport
