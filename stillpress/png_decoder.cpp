#include "stillpress/png_decoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "common/image_memory.h"
#include "stillpress/png_rows.h"

namespace vexaport {
namespace {

// Each chunk: 4 bytes length, 4 bytes type, the data, 4 bytes CRC.
constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kTypeBytes = 4;
constexpr std::size_t kCrcBytes = 4;
constexpr std::size_t kChunkFrameBytes = kLengthBytes + kTypeBytes + kCrcBytes;
// Longest chunk data the format allows, in bytes.
constexpr uint32_t kMaxChunkDataBytes = 0x7FFFFFFF;
constexpr std::size_t kHeaderDataBytes = 13;
constexpr uint8_t kBitDepth = 8;
// The first byte of zlib data compressed with deflate and a 32 KiB window.
// Encoders of small images may declare a smaller window; such data is left
// to the general reader, which holds the data to the window it declares.
constexpr uint8_t kZlibDeflate32KiB = 0x78;

enum ColourType : uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

using ChunkType = std::array<uint8_t, kTypeBytes>;
constexpr ChunkType kIhdr{'I', 'H', 'D', 'R'};
constexpr ChunkType kPlte{'P', 'L', 'T', 'E'};
constexpr ChunkType kTrns{'t', 'R', 'N', 'S'};
constexpr ChunkType kIdat{'I', 'D', 'A', 'T'};
constexpr ChunkType kIend{'I', 'E', 'N', 'D'};

uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

bool IsLetter(uint8_t byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

// Chunks whose type starts with an upper-case letter are critical: a decoder
// that does not know one cannot decode the image.
bool IsCritical(const ChunkType& type) { return (type[0] & 0x20) == 0; }

struct Chunk {
  ChunkType type;
  std::span<const uint8_t> data;
};

// What the chunks of a file tell about its image.
struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  PngSamples samples = PngSamples::Rgb;
  std::span<const uint8_t> palette;
  std::span<const uint8_t> transparency;
  std::vector<std::span<const uint8_t>> imageData;  // the IDAT chunks' data, in order
  std::size_t imageDataBytes = 0;
};

// Reads the chunk at `offset` of `file`, checking its length, type and CRC,
// and moves `offset` past it; nullopt when any of these is wrong.
std::optional<Chunk> NextChunk(std::span<const uint8_t> file, std::size_t& offset) {
  if (file.size() - offset < kChunkFrameBytes) return std::nullopt;
  const uint8_t* start = file.data() + offset;
  const uint32_t length = ReadBigEndian32(start);
  if (length > kMaxChunkDataBytes || length > file.size() - offset - kChunkFrameBytes) return std::nullopt;
  Chunk chunk;
  std::memcpy(chunk.type.data(), start + kLengthBytes, kTypeBytes);
  for (const uint8_t byte : chunk.type) {
    if (!IsLetter(byte)) return std::nullopt;
  }
  chunk.data = {start + kLengthBytes + kTypeBytes, length};
  const uint32_t stored = ReadBigEndian32(chunk.data.data() + length);
  if (libdeflate_crc32(0, start + kLengthBytes, kTypeBytes + length) != stored) return std::nullopt;
  offset += kChunkFrameBytes + length;
  return chunk;
}

// The image header's fields, when they describe an image this decoder takes.
bool ReadHeader(std::span<const uint8_t> data, PngLayout& layout) {
  if (data.size() != kHeaderDataBytes) return false;
  layout.width = ReadBigEndian32(data.data());
  layout.height = ReadBigEndian32(data.data() + 4);
  const uint8_t bitDepth = data[8];
  const uint8_t colourType = data[9];
  const uint8_t compression = data[10];
  const uint8_t filterMethod = data[11];
  const uint8_t interlace = data[12];
  if (layout.width == 0 || layout.height == 0 || layout.width > static_cast<uint32_t>(FramePixels::kMaxSidePixels) ||
      layout.height > static_cast<uint32_t>(FramePixels::kMaxSidePixels) || bitDepth != kBitDepth || compression != 0 ||
      filterMethod != 0 || interlace != 0) {
    return false;
  }
  switch (colourType) {
    case kGrey:
      layout.samples = PngSamples::Grey;
      return true;
    case kRgb:
      layout.samples = PngSamples::Rgb;
      return true;
    case kPalette:
      layout.samples = PngSamples::PaletteIndex;
      return true;
    case kGreyAlpha:
      layout.samples = PngSamples::GreyAlpha;
      return true;
    case kRgba:
      layout.samples = PngSamples::Rgba;
      return true;
    default:
      return false;
  }
}

// Walks the chunks from the header to IEND. False for anything a strict
// reading of the format refuses, and for the few legal arrangements that
// the general reader might read differently (a palette in an image that has
// none, transparency after the image data).
bool ReadChunks(std::span<const uint8_t> file, PngLayout& layout) {
  if (file.size() < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin())) {
    return false;
  }
  std::size_t offset = kPngSignature.size();
  const std::optional<Chunk> header = NextChunk(file, offset);
  if (!header || header->type != kIhdr || !ReadHeader(header->data, layout)) return false;

  bool sawPalette = false;
  bool sawTransparency = false;
  bool imageDataEnded = false;  // a chunk other than IDAT followed the image data
  for (;;) {
    const std::optional<Chunk> chunk = NextChunk(file, offset);
    if (!chunk) return false;
    const bool inImageData = !layout.imageData.empty() && !imageDataEnded;
    if (chunk->type == kIdat) {
      if (imageDataEnded) return false;
      if (layout.samples == PngSamples::PaletteIndex && !sawPalette) return false;
      layout.imageData.push_back(chunk->data);
      layout.imageDataBytes += chunk->data.size();
      continue;
    }
    if (inImageData) imageDataEnded = true;
    if (chunk->type == kIend) return chunk->data.empty() && !layout.imageData.empty();
    if (chunk->type == kPlte) {
      if (sawPalette || sawTransparency || !layout.imageData.empty() || layout.samples != PngSamples::PaletteIndex) {
        return false;
      }
      sawPalette = true;
      layout.palette = chunk->data;
    } else if (chunk->type == kTrns) {
      if (sawTransparency || !layout.imageData.empty()) return false;
      if (layout.samples == PngSamples::PaletteIndex && !sawPalette) return false;
      sawTransparency = true;
      layout.transparency = chunk->data;
    } else if (chunk->type == kIhdr || IsCritical(chunk->type)) {
      return false;
    }
    // Other ancillary chunks (text, resolution, colour space...) do not
    // change the pixels that are read.
  }
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// Inflates the image data into `out`, which it must fill exactly: all of the
// data must be one zlib stream with a correct Adler-32 checksum.
bool Inflate(const PngLayout& layout, std::span<uint8_t> out) {
  // The stream must be contiguous; it usually spans many chunks.
  std::vector<uint8_t> joined;
  std::span<const uint8_t> stream = layout.imageData.front();
  if (layout.imageData.size() > 1) {
    joined.resize(layout.imageDataBytes);
    std::size_t at = 0;
    for (const std::span<const uint8_t> part : layout.imageData) {
      if (!part.empty()) std::memcpy(joined.data() + at, part.data(), part.size());
      at += part.size();
    }
    stream = joined;
  }
  if (stream.empty() || stream[0] != kZlibDeflate32KiB) return false;
  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(),
                                                                 out.data(), out.size(), &consumed, &produced);
  return result == LIBDEFLATE_SUCCESS && consumed == stream.size() && produced == out.size();
}

}  // namespace

std::optional<FramePixels> DecodePngFrame(std::span<const uint8_t> file, std::size_t maxFrameBytes) {
  PngLayout layout;
  if (!ReadChunks(file, layout)) return std::nullopt;
  const std::optional<PngPixelConverter> converter =
      PngPixelConverter::Make(layout.samples, layout.palette, layout.transparency);
  if (!converter) return std::nullopt;

  // Sides of at most 65535 pixels keep every product below 2^35.
  static_assert(sizeof(std::size_t) >= 8, "image sizes are computed in 64 bits");
  const std::size_t width = layout.width;
  const std::size_t height = layout.height;
  if (width * height * FramePixels::kBytesPerPixel > maxFrameBytes) return std::nullopt;
  const std::size_t rowBytes = width * PngBytesPerPixel(layout.samples);
  const std::size_t strideBytes = 1 + rowBytes;  // the filter type byte, then the samples

  ImageMemory inflated = ImageMemory::Allocate(strideBytes * height);
  if (inflated.Empty() || !Inflate(layout, {inflated.Data(), inflated.Size()})) return std::nullopt;
  std::optional<FramePixels> frame = FramePixels::Blank(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  if (!frame) return std::nullopt;

  const std::vector<uint8_t> zeros(rowBytes, 0);
  std::span<const uint8_t> prior = zeros;
  uint8_t* out = frame->MutableBytes().data();
  const std::size_t outRowBytes = width * FramePixels::kBytesPerPixel;
  for (std::size_t y = 0; y < height; ++y) {
    uint8_t* line = inflated.Data() + y * strideBytes;
    const std::span<uint8_t> row(line + 1, rowBytes);
    if (!UnfilterPngRow(line[0], row, prior, PngBytesPerPixel(layout.samples))) return std::nullopt;
    if (!converter->ConvertRow(row, out + y * outRowBytes)) return std::nullopt;
    prior = row;
  }
  return frame;
}

}  // namespace vexaport
