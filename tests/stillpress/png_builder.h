// PNG files built byte by byte for tests: chunks with their CRCs, image data
// filtered with a chosen filter per row and compressed with zlib, so that a
// test can make exactly the file a case needs, damaged ones included.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vexaport::testing {

using Bytes = std::vector<uint8_t>;

enum PngColourType : uint8_t { kPngGrey = 0, kPngRgb = 2, kPngPalette = 3, kPngGreyAlpha = 4, kPngRgba = 6 };
enum PngFilterType : uint8_t { kPngNone = 0, kPngSub = 1, kPngUp = 2, kPngAverage = 3, kPngPaeth = 4 };

inline void AppendBigEndian32(Bytes& out, uint32_t value) {
  out.insert(out.end(), {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                         static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

inline const Bytes kPngSignatureBytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// One chunk: length, type, data, CRC of type and data.
inline Bytes PngChunk(const std::string& type, const Bytes& data) {
  Bytes chunk;
  AppendBigEndian32(chunk, static_cast<uint32_t>(data.size()));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  const uLong crc = ::crc32(::crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(4 + data.size()));
  AppendBigEndian32(chunk, static_cast<uint32_t>(crc));
  return chunk;
}

inline Bytes PngHeader(uint32_t width, uint32_t height, uint8_t colourType, uint8_t bitDepth = 8,
                       uint8_t interlace = 0) {
  Bytes data;
  AppendBigEndian32(data, width);
  AppendBigEndian32(data, height);
  data.insert(data.end(), {bitDepth, colourType, 0, 0, interlace});
  return PngChunk("IHDR", data);
}

inline std::size_t PngSamplesPerPixel(uint8_t colourType) {
  switch (colourType) {
    case kPngRgb:
      return 3;
    case kPngGreyAlpha:
      return 2;
    case kPngRgba:
      return 4;
    default:
      return 1;
  }
}

// `pixels` (rows of width × bytesPerPixel samples, top to bottom) filtered
// row by row, row y with filters[y % filters.size()], each row led by its
// filter type byte.
inline Bytes FilterRows(const Bytes& pixels, std::size_t width, std::size_t height, std::size_t bytesPerPixel,
                        const std::vector<uint8_t>& filters) {
  const std::size_t rowBytes = width * bytesPerPixel;
  Bytes out;
  for (std::size_t y = 0; y < height; ++y) {
    const uint8_t filter = filters[y % filters.size()];
    out.push_back(filter);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int x = pixels[y * rowBytes + i];
      const int a = i >= bytesPerPixel ? pixels[y * rowBytes + i - bytesPerPixel] : 0;
      const int b = y > 0 ? pixels[(y - 1) * rowBytes + i] : 0;
      const int c = (y > 0 && i >= bytesPerPixel) ? pixels[(y - 1) * rowBytes + i - bytesPerPixel] : 0;
      int predicted = 0;
      switch (filter) {
        case kPngSub:
          predicted = a;
          break;
        case kPngUp:
          predicted = b;
          break;
        case kPngAverage:
          predicted = (a + b) / 2;
          break;
        case kPngPaeth: {
          const int p = a + b - c;
          const int pa = std::abs(p - a);
          const int pb = std::abs(p - b);
          const int pc = std::abs(p - c);
          predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          break;
      }
      out.push_back(static_cast<uint8_t>(x - predicted));
    }
  }
  return out;
}

// zlib data of `raw` (32 KiB window, best compression).
inline Bytes Deflate(const Bytes& raw) {
  uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (::compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    std::abort();
  }
  out.resize(size);
  return out;
}

// zlib data of `raw` with a window of 2^windowBits bytes, as encoders of
// small images write it.
inline Bytes DeflateWithWindow(const Bytes& raw, int windowBits) {
  z_stream stream{};
  if (::deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  Bytes out(::deflateBound(&stream, static_cast<uLong>(raw.size())));
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (::deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  ::deflateEnd(&stream);
  return out;
}

// Pieces of a PNG file, joined in order.
inline Bytes Join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Samples with every value and many neighbour differences, so that each
// filter meets carries and ties: byte i of `count` is a mix of i and a seed.
inline Bytes MixedSamples(std::size_t count, uint32_t seed) {
  Bytes samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    samples[i] = static_cast<uint8_t>((i % 7 == 0) ? (seed >> 16) : (i * 37 + (seed >> 29)));
  }
  return samples;
}

// A whole PNG file: signature, header, `beforeData` chunks, the image data
// (`pixels` filtered with `filters` and compressed) in one IDAT chunk, then
// IEND.
inline Bytes MakePng(uint32_t width, uint32_t height, uint8_t colourType, const Bytes& pixels,
                     const std::vector<uint8_t>& filters, const std::vector<Bytes>& beforeData = {}) {
  const std::size_t bytesPerPixel = PngSamplesPerPixel(colourType);
  std::vector<Bytes> parts{kPngSignatureBytes, PngHeader(width, height, colourType)};
  parts.insert(parts.end(), beforeData.begin(), beforeData.end());
  parts.push_back(PngChunk("IDAT", Deflate(FilterRows(pixels, width, height, bytesPerPixel, filters))));
  parts.push_back(PngChunk("IEND", {}));
  return Join(parts);
}

struct NamedFile {
  std::string name;
  Bytes bytes;
};

// PNG files that are damaged, or legal but unusual in a way the direct
// decoder leaves to the image reader. Each differs in one point from a good
// 13 × 9 RGB image whose rows use every filter.
inline std::vector<NamedFile> PngFilesLeftToTheReader() {
  constexpr uint32_t kWidth = 13;
  constexpr uint32_t kHeight = 9;
  const Bytes pixels = MixedSamples(kWidth * kHeight * 3, 1);
  const std::vector<uint8_t> filters{kPngNone, kPngSub, kPngUp, kPngAverage, kPngPaeth};
  const Bytes header = PngHeader(kWidth, kHeight, kPngRgb);
  const Bytes raw = FilterRows(pixels, kWidth, kHeight, 3, filters);
  const Bytes data = Deflate(raw);
  const Bytes imageData = PngChunk("IDAT", data);
  const Bytes end = PngChunk("IEND", {});
  const Bytes text = PngChunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'});
  const Bytes key{0, pixels[0], 0, pixels[1], 0, pixels[2]};
  auto file = [&](const std::vector<Bytes>& chunks) {
    std::vector<Bytes> parts{kPngSignatureBytes};
    parts.insert(parts.end(), chunks.begin(), chunks.end());
    return Join(parts);
  };
  auto flipLast = [](Bytes bytes) {
    bytes.back() ^= 0x01;
    return bytes;
  };
  Bytes corrupt = data;
  corrupt[data.size() / 2] ^= 0x55;
  Bytes badFilter = raw;
  badFilter[2 * (1 + kWidth * 3)] = 5;
  Bytes withTrailer = data;
  withTrailer.insert(withTrailer.end(), {0, 0, 0, 0});
  const Bytes whole = file({header, imageData, end});
  const std::size_t half = data.size() / 2;
  const Bytes firstHalf(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(half));
  const Bytes secondHalf(data.begin() + static_cast<std::ptrdiff_t>(half), data.end());
  const Bytes deepPixels = MixedSamples(kWidth * kHeight * 6, 2);
  const Bytes palette = MixedSamples(4 * 3, 3);
  Bytes indices = MixedSamples(kWidth * kHeight, 4);
  for (uint8_t& index : indices) index %= 4;
  indices[40] = 9;  // no such palette entry

  return {
      {"IDAT CRC wrong", file({header, flipLast(imageData), end})},
      {"ancillary chunk CRC wrong", file({header, flipLast(text), imageData, end})},
      {"file ends inside IDAT", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() - 30))},
      {"deflate data damaged", file({header, PngChunk("IDAT", corrupt), end})},
      {"Adler-32 wrong", file({header, PngChunk("IDAT", flipLast(data)), end})},
      {"header claims a row more", file({PngHeader(kWidth, kHeight + 1, kPngRgb), imageData, end})},
      {"header claims a row less", file({PngHeader(kWidth, kHeight - 1, kPngRgb), imageData, end})},
      {"bytes after the zlib stream", file({header, PngChunk("IDAT", withTrailer), end})},
      {"no IEND", file({header, imageData})},
      {"filter type 5", file({header, PngChunk("IDAT", Deflate(badFilter)), end})},
      {"palette index without entry",
       file({PngHeader(kWidth, kHeight, kPngPalette), PngChunk("PLTE", palette),
             PngChunk("IDAT", Deflate(FilterRows(indices, kWidth, kHeight, 1, filters))), end})},
      {"unknown critical chunk", file({header, PngChunk("ZbZb", {1, 2, 3}), imageData, end})},
      {"chunk type not letters", file({header, PngChunk("t1XT", {1}), imageData, end})},
      {"chunk between IDATs", file({header, PngChunk("IDAT", firstHalf), text, PngChunk("IDAT", secondHalf), end})},
      {"16 KiB zlib window", file({header, PngChunk("IDAT", DeflateWithWindow(raw, 14)), end})},
      {"interlace flag", file({PngHeader(kWidth, kHeight, kPngRgb, 8, 1), imageData, end})},
      {"16 bits a sample",
       file({PngHeader(kWidth, kHeight, kPngRgb, 16), PngChunk("IDAT", Deflate(FilterRows(deepPixels, kWidth, kHeight, 6, filters))),
             end})},
      {"tRNS after IDAT", file({header, imageData, PngChunk("tRNS", key), end})},
      {"PLTE in an RGB image", file({header, PngChunk("PLTE", palette), imageData, end})},
      {"tRNS in an RGBA image",
       file({PngHeader(kWidth, kHeight, kPngRgba), PngChunk("tRNS", key),
             PngChunk("IDAT", Deflate(FilterRows(deepPixels, kWidth, kHeight, 4, filters))), end})},
      {"grey key above 255",
       file({PngHeader(kWidth, kHeight, kPngGrey), PngChunk("tRNS", {0x01, 0x00}),
             PngChunk("IDAT", Deflate(FilterRows(indices, kWidth, kHeight, 1, filters))), end})},
      {"second IHDR", file({header, header, imageData, end})},
      {"zero width", file({PngHeader(0, kHeight, kPngRgb), imageData, end})},
  };
}

}  // namespace vexaport::testing
