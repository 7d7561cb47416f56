// Feeds arbitrary bytes to the direct PNG decoder, in two ways. Bytes that
// start with the PNG signature are a file whose chunk CRCs are made right
// first, so that changed bytes reach past the CRC checks into the chunk
// rules and the inflating. Other bytes describe an image whose rows (filter
// type bytes included) are taken as they are and compressed here, so that
// arbitrary filters and samples reach the row filters and pixel formats.
// Whatever the decoder takes must give exactly the image reader's pixels.
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stillpress/png_decoder.h"
#include "tests/stillpress/png_builder.h"
#include "tests/stillpress/still_fixtures.h"

namespace {

// Frames above this are left to the reader, which keeps each run short.
constexpr std::size_t kMaxFrameBytes = std::size_t{4} << 20;
constexpr std::size_t kSignatureBytes = 8;
constexpr std::size_t kChunkFrameBytes = 12;

uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

// Rewrites the CRC of every whole chunk after the signature.
void FixChunkCrcs(std::vector<uint8_t>& file) {
  std::size_t offset = kSignatureBytes;
  while (offset + kChunkFrameBytes <= file.size()) {
    const std::size_t length = ReadBigEndian32(file.data() + offset);
    if (length > file.size() - offset - kChunkFrameBytes) return;
    const uLong crc = ::crc32(::crc32(0, nullptr, 0), file.data() + offset + 4, static_cast<uInt>(4 + length));
    uint8_t* stored = file.data() + offset + 8 + length;
    stored[0] = static_cast<uint8_t>(crc >> 24);
    stored[1] = static_cast<uint8_t>(crc >> 16);
    stored[2] = static_cast<uint8_t>(crc >> 8);
    stored[3] = static_cast<uint8_t>(crc);
    offset += kChunkFrameBytes + length;
  }
}

// A PNG file from a description: width, height, colour type, palette
// entries and tRNS length (one byte each), then the palette, the tRNS data
// and the image data before compression.
std::vector<uint8_t> PngFromDescription(const uint8_t* data, size_t size) {
  using namespace vexaport::testing;
  constexpr size_t kFixedBytes = 5;
  if (size < kFixedBytes) return {};
  static const uint8_t kColourTypes[] = {kPngGrey, kPngRgb, kPngPalette, kPngGreyAlpha, kPngRgba};
  const uint32_t width = data[0] % 64 + 1;
  const uint32_t height = data[1] % 16 + 1;
  const uint8_t colourType = kColourTypes[data[2] % 5];
  const size_t paletteBytes = size_t{data[3]} * 3;
  const size_t transparencyBytes = data[4] % 8;
  size_t at = kFixedBytes;
  auto take = [&](size_t count) {
    const size_t taken = std::min(count, size - at);
    Bytes bytes(data + at, data + at + taken);
    at += taken;
    return bytes;
  };
  std::vector<Bytes> parts{kPngSignatureBytes, PngHeader(width, height, colourType)};
  if (paletteBytes != 0) parts.push_back(PngChunk("PLTE", take(paletteBytes)));
  if (transparencyBytes != 0) parts.push_back(PngChunk("tRNS", take(transparencyBytes)));
  parts.push_back(PngChunk("IDAT", Deflate(take(size - at))));
  parts.push_back(PngChunk("IEND", {}));
  return Join(parts);
}

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler(Quiet);  // the reader's libpng warnings
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (size >= kSignatureBytes && std::equal(data, data + kSignatureBytes, vexaport::testing::kPngSignatureBytes.begin())) {
    FixChunkCrcs(file);
  } else {
    file = PngFromDescription(data, size);
  }
  const std::optional<vexaport::FramePixels> frame = vexaport::DecodePngFrame(file, kMaxFrameBytes);
  if (frame && vexaport::testing::ReaderFrameFile(file) != vexaport::testing::FrameFileOf(*frame)) std::abort();
  return 0;
}
