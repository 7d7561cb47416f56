/*
 * Turns an A, R, G, B frame buffer into a PNG file. CompressPicture reorders each row of the
 * visible picture into an R, G, B, A scanline led by a no-filter byte and deflates all of them
 * into one memory buffer. WriteFramePng then writes the signature, an IHDR chunk, the compressed
 * data split over IDAT chunks, and IEND, with WriteChunk framing each chunk with its big-endian
 * length and a CRC. Compression finishes before the file is opened, so a zlib failure creates no
 * file.
 */
#include "emulator/frame_png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/device_transport.h"
#include "emulator/router_state.h"

namespace vexaport {
namespace {

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kBitDepth = 8;
constexpr uint8_t kColourTypeRgba = 6;
constexpr uint8_t kFilterNone = 0;
// One picture row in RGBA; source rows advance by kFrameRowBytes instead, so only the first
// kPictureWidth pixels of each source row are read.
constexpr std::size_t kPictureRowBytes = kPictureWidth * 4;
// Compressed data is written in IDAT chunks of at most this size.
constexpr std::size_t kIdatChunkBytes = 1 << 20;
// Fast compression: a dump should not hold up the emulator.
constexpr int kCompressionLevel = 1;

// PNG stores lengths, sizes and CRCs big-endian: 0x12345678 is written as 12 34 56 78.
void StoreBe32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// One chunk: length, type, data, CRC of type and data.
bool WriteChunk(std::FILE* file, const char (&type)[5], std::span<const uint8_t> data) {
  uint8_t head[8];
  StoreBe32(head, static_cast<uint32_t>(data.size()));
  std::copy(type, type + 4, head + 4);
  uLong crc = crc32(0, head + 4, 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  uint8_t tail[4];
  StoreBe32(tail, static_cast<uint32_t>(crc));
  return std::fwrite(head, 1, sizeof head, file) == sizeof head &&
         (data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size()) &&
         std::fwrite(tail, 1, sizeof tail, file) == sizeof tail;
}

// Deflates the picture's scanlines (filter byte, then R, G, B, A per pixel)
// into `compressed`. False when zlib fails.
bool CompressPicture(std::span<const uint8_t> frame, std::vector<uint8_t>& compressed) {
  z_stream stream{};
  if (deflateInit(&stream, kCompressionLevel) != Z_OK) return false;
  std::vector<uint8_t> scanline(1 + kPictureRowBytes);
  std::vector<uint8_t> chunk(kIdatChunkBytes);
  bool ok = true;
  for (std::size_t row = 0; row < kPictureHeight && ok; ++row) {
    scanline[0] = kFilterNone;
    // Each source pixel is A, R, G, B, so bytes 1, 2, 3 and then 0 are taken to make R, G, B, A.
    const uint8_t* argb = frame.data() + row * kFrameRowBytes;
    for (std::size_t x = 0; x < kPictureWidth; ++x) {
      uint8_t* rgba = &scanline[1 + 4 * x];
      rgba[0] = argb[4 * x + 1];
      rgba[1] = argb[4 * x + 2];
      rgba[2] = argb[4 * x + 3];
      rgba[3] = argb[4 * x + 0];
    }
    // Z_FINISH goes only with the last scanline so the stream ends after every row; earlier rows
    // use Z_NO_FLUSH and may produce no output yet.
    const bool last = row + 1 == kPictureHeight;
    stream.next_in = scanline.data();
    stream.avail_in = static_cast<uInt>(scanline.size());
    int result = Z_OK;
    // Repeats while deflate fills the whole chunk, since more output may be pending, and on the
    // last row until Z_STREAM_END; each pass appends what it produced.
    do {
      stream.next_out = chunk.data();
      stream.avail_out = static_cast<uInt>(chunk.size());
      result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      compressed.insert(compressed.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
    } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
  }
  deflateEnd(&stream);
  return ok;
}

}  // namespace

bool WriteFramePng(const std::filesystem::path& path, std::span<const uint8_t> frame, std::string* error) {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  if (frame.size() != kFrameBufferBytes) return fail("frame buffer has the wrong size");

  std::vector<uint8_t> compressed;
  if (!CompressPicture(frame, compressed)) return fail("compressing the picture failed");

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return fail(SystemErrorText("open " + path.string(), errno));

  std::array<uint8_t, 13> header{};
  StoreBe32(&header[0], static_cast<uint32_t>(kPictureWidth));
  StoreBe32(&header[4], static_cast<uint32_t>(kPictureHeight));
  header[8] = kBitDepth;
  header[9] = kColourTypeRgba;  // then compression 0, filter method 0, no interlace
  bool written = std::fwrite(kPngSignature.data(), 1, kPngSignature.size(), file.get()) == kPngSignature.size() &&
                 WriteChunk(file.get(), "IHDR", header);
  for (std::size_t at = 0; written && at < compressed.size(); at += kIdatChunkBytes) {
    const std::size_t length = std::min(kIdatChunkBytes, compressed.size() - at);
    written = WriteChunk(file.get(), "IDAT", std::span<const uint8_t>(compressed).subspan(at, length));
  }
  written = written && WriteChunk(file.get(), "IEND", {});
  // errno is taken right after the failed write, before fclose can change it; release() hands the
  // FILE to fclose so the unique_ptr does not close it a second time.
  int errnum = written ? 0 : errno;
  const bool closed = std::fclose(file.release()) == 0;
  if (!closed && errnum == 0) errnum = errno;
  if (!written || !closed) {
    std::error_code ignored;
    // A failed removal is ignored so the write error is the one reported; EIO is used when neither
    // step set errno.
    std::filesystem::remove(path, ignored);
    return fail(SystemErrorText("write " + path.string(), errnum != 0 ? errnum : EIO));
  }
  return true;
}

}  // namespace vexaport
