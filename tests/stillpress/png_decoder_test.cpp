// The direct PNG decoder against the image reader: every image it takes
// must come out exactly as the reader gives it, and what it leaves to the
// reader it must leave untouched.
#include "stillpress/png_decoder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <string>
#include <vector>

#include "tests/stillpress/png_builder.h"
#include "tests/stillpress/still_fixtures.h"

namespace vexaport {
namespace {

using testing::Bytes;
using testing::FrameFileOf;
using testing::Join;
using testing::MakePng;
using testing::MakeTestPicture;
using testing::MixedSamples;
using testing::NamedFile;
using testing::PngChunk;
using testing::PngHeader;
using testing::ReaderFrameFile;

constexpr std::size_t kNoLimit = SIZE_MAX;

std::optional<Bytes> DirectFrameFile(const Bytes& file, std::size_t limit = kNoLimit) {
  const std::optional<FramePixels> frame = DecodePngFrame(file, limit);
  if (!frame) return std::nullopt;
  return FrameFileOf(*frame);
}

// `image` as the image writer saves it in PNG at `quality` (which sets the
// compression level).
Bytes SavedPng(const QImage& image, int quality) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setQuality(quality);
  if (!writer.write(image)) return {};
  return {data.begin(), data.end()};
}

std::string FilterNames(const std::vector<uint8_t>& filters) {
  static const char* const kNames[] = {"None", "Sub", "Up", "Average", "Paeth"};
  std::string names;
  for (const uint8_t filter : filters) names += std::string(names.empty() ? "" : ",") + kNames[filter];
  return names;
}

// The sRGB chromaticities, each 32 bits times 100000.
Bytes Chromaticities() {
  Bytes data;
  for (const uint32_t value : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
    testing::AppendBigEndian32(data, value);
  }
  return data;
}

// Files the direct decoder must take, with the reader's pixels.
std::vector<NamedFile> PngFilesDecodedDirectly() {
  using namespace testing;
  std::vector<NamedFile> files;
  constexpr uint32_t kWidth = 13;  // odd, and past the vector loops' widths
  constexpr uint32_t kHeight = 11;
  const std::vector<uint8_t> allFilters{kPngNone, kPngSub, kPngUp, kPngAverage, kPngPaeth};

  // Every colour type with every filter, each filter also on the first row,
  // where the row above counts as zeros.
  struct Type {
    const char* name;
    uint8_t colourType;
  };
  for (const Type type : {Type{"grey", kPngGrey}, Type{"grey+alpha", kPngGreyAlpha}, Type{"RGB", kPngRgb},
                          Type{"RGBA", kPngRgba}}) {
    const Bytes pixels = MixedSamples(kWidth * kHeight * PngSamplesPerPixel(type.colourType), type.colourType);
    for (std::size_t first = 0; first < allFilters.size(); ++first) {
      std::vector<uint8_t> filters;
      for (std::size_t i = 0; i < allFilters.size(); ++i) filters.push_back(allFilters[(first + i) % allFilters.size()]);
      files.push_back({std::string(type.name) + " rows " + FilterNames(filters),
                       MakePng(kWidth, kHeight, type.colourType, pixels, filters)});
    }
  }
  // One pixel wide: the left-neighbour filters see no left neighbour at all.
  for (const uint8_t filter : {kPngSub, kPngAverage, kPngPaeth}) {
    files.push_back({"RGB one pixel wide, " + FilterNames({filter}),
                     MakePng(1, 6, kPngRgb, MixedSamples(6 * 3, 5), {filter, kPngUp})});
  }

  // Palettes: small, with alphas for some entries, full.
  Bytes indices = MixedSamples(kWidth * kHeight, 6);
  for (uint8_t& index : indices) index %= 16;
  const Bytes palette16 = MixedSamples(16 * 3, 7);
  files.push_back({"palette of 16", MakePng(kWidth, kHeight, kPngPalette, indices, allFilters,
                                             {PngChunk("PLTE", palette16)})});
  files.push_back({"palette of 16, alphas for 5", MakePng(kWidth, kHeight, kPngPalette, indices, allFilters,
                                                           {PngChunk("PLTE", palette16), PngChunk("tRNS", {0, 0x40, 0x80, 0xC0, 0xFF})})});
  files.push_back({"palette of 256", MakePng(kWidth, kHeight, kPngPalette, MixedSamples(kWidth * kHeight, 8), allFilters,
                                              {PngChunk("PLTE", MixedSamples(256 * 3, 9))})});

  // One transparent colour, present in the image.
  const Bytes rgb = MixedSamples(kWidth * kHeight * 3, 10);
  files.push_back({"RGB with a transparent colour",
                   MakePng(kWidth, kHeight, kPngRgb, rgb, allFilters,
                           {PngChunk("tRNS", {0, rgb[30], 0, rgb[31], 0, rgb[32]})})});
  const Bytes grey = MixedSamples(kWidth * kHeight, 11);
  files.push_back({"grey with a transparent level",
                   MakePng(kWidth, kHeight, kPngGrey, grey, allFilters, {PngChunk("tRNS", {0, grey[5]})})});

  // Image data spread over many chunks, an empty one among them.
  const Bytes data = Deflate(FilterRows(rgb, kWidth, kHeight, 3, allFilters));
  std::vector<Bytes> parts{kPngSignatureBytes, PngHeader(kWidth, kHeight, kPngRgb), PngChunk("IDAT", {})};
  for (std::size_t at = 0; at < data.size(); at += 7) {
    parts.push_back(PngChunk("IDAT", Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                           data.begin() + static_cast<std::ptrdiff_t>(std::min(at + 7, data.size())))));
  }
  parts.push_back(PngChunk("IEND", {}));
  files.push_back({"IDAT in pieces of 7 bytes", Join(parts)});

  // Ancillary chunks that the reader notes but that leave the pixels alone,
  // before and after the image data, and bytes after IEND.
  const Bytes gamma045{0, 0, 0xB1, 0x8F};  // 0.45455
  const Bytes gamma1{0, 1, 0x86, 0xA0};    // 1.0
  struct Extra {
    const char* name;
    Bytes chunk;
  };
  const Extra extras[] = {
      {"gAMA 0.45455", PngChunk("gAMA", gamma045)},
      {"gAMA 1.0", PngChunk("gAMA", gamma1)},
      {"sRGB", PngChunk("sRGB", {0})},
      {"cHRM", PngChunk("cHRM", Chromaticities())},
      {"sBIT 5 bits", PngChunk("sBIT", {5, 5, 5})},
      {"bKGD", PngChunk("bKGD", {0, 10, 0, 20, 0, 30})},
      {"pHYs", PngChunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1})},
      {"unknown ancillary chunk", PngChunk("vpAg", {1, 2, 3, 4})},
  };
  for (const Extra& extra : extras) {
    files.push_back({std::string("with ") + extra.name, MakePng(kWidth, kHeight, kPngRgb, rgb, allFilters, {extra.chunk})});
  }
  Bytes late = MakePng(kWidth, kHeight, kPngRgb, rgb, allFilters);
  const Bytes lateText = PngChunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
  late.insert(late.end() - 12, lateText.begin(), lateText.end());
  files.push_back({"tEXt after IDAT", late});
  Bytes trailing = MakePng(kWidth, kHeight, kPngRgb, rgb, allFilters);
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
  files.push_back({"bytes after IEND", trailing});

  // The widest image a frame can describe.
  files.push_back({"65535 pixels wide", MakePng(0xFFFF, 1, kPngGrey, MixedSamples(0xFFFF, 13), {kPngSub})});

  // As the image writer saves stills, at several compression levels.
  const QImage picture = MakeTestPicture(300, 200);
  for (const int quality : {0, 50, 100}) {
    files.push_back({"saved RGBA, quality " + std::to_string(quality), SavedPng(picture, quality)});
    files.push_back({"saved RGB, quality " + std::to_string(quality),
                     SavedPng(picture.convertToFormat(QImage::Format_RGB32), quality)});
  }
  files.push_back({"saved grey", SavedPng(picture.convertToFormat(QImage::Format_Grayscale8), 50)});
  files.push_back({"saved palette", SavedPng(picture.convertToFormat(QImage::Format_Indexed8), 50)});
  return files;
}

TEST(PngDecoderTest, GivesTheReadersPixels) {
  for (const NamedFile& file : PngFilesDecodedDirectly()) {
    SCOPED_TRACE(file.name);
    const std::optional<Bytes> reader = ReaderFrameFile(file.bytes);
    ASSERT_TRUE(reader.has_value());
    const std::optional<Bytes> direct = DirectFrameFile(file.bytes);
    ASSERT_TRUE(direct.has_value());
    EXPECT_TRUE(*direct == *reader) << "pixels differ";
  }
}

TEST(PngDecoderTest, LeavesUnusualFilesToTheReader) {
  for (const NamedFile& file : testing::PngFilesLeftToTheReader()) {
    SCOPED_TRACE(file.name);
    EXPECT_FALSE(DirectFrameFile(file.bytes).has_value());
  }
  // Not PNG at all, or cut short anywhere in the signature and header.
  const Bytes good = MakePng(3, 2, testing::kPngRgb, MixedSamples(18, 14), {testing::kPngNone});
  for (std::size_t length = 0; length < 8 + 25; ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(DirectFrameFile(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length))).has_value());
  }
  EXPECT_FALSE(DirectFrameFile({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}).has_value());
}

// Images larger than the reader would allocate are left to it to refuse.
TEST(PngDecoderTest, FramesOverTheLimitAreLeftToTheReader) {
  const Bytes file = MakePng(10, 10, testing::kPngRgb, MixedSamples(300, 15), {testing::kPngPaeth});
  EXPECT_TRUE(DirectFrameFile(file, 10 * 10 * 4).has_value());
  EXPECT_FALSE(DirectFrameFile(file, 10 * 10 * 4 - 1).has_value());
}

}  // namespace
}  // namespace vexaport
