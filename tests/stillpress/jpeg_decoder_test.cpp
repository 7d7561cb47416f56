// The direct JPEG decoder against the image reader: the same pixels for
// every JPEG file it takes, and damaged or unusual files left to the reader.
#include "stillpress/jpeg_decoder.h"

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/stillpress/png_builder.h"
#include "tests/stillpress/still_fixtures.h"

namespace vexaport {
namespace {

using testing::Bytes;
using testing::FrameFileOf;
using testing::MakeTestPicture;
using testing::NamedFile;
using testing::ReaderFrameFile;
using testing::SavedJpeg;

// Used as the default limit so that no test frame is refused for its size.
constexpr std::size_t kNoLimit = SIZE_MAX;

// Converts the decoded frame to the same frame-file bytes that ReaderFrameFile gives, so the two
// paths can be compared byte for byte. Returns nullopt when the decoder declines the file.
std::optional<Bytes> DirectFrameFile(const Bytes& file, std::size_t limit = kNoLimit) {
  const std::optional<FramePixels> frame = DecodeJpegFrame(file, limit);
  if (!frame) return std::nullopt;
  return FrameFileOf(*frame);
}

// `image` compressed by the JPEG library from `pixelFormat` samples with
// chroma subsampling `subsampling` (TJSAMP_GRAY: a grey JPEG).
Bytes CompressedJpeg(const QImage& image, int pixelFormat, int subsampling) {
  // Converted once to RGB888 so that every input format is read through the same pixel calls.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  Bytes samples;
  for (int y = 0; y < rgb.height(); ++y) {
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = rgb.pixel(x, y);
      // CMYK samples are the inverted red, green and blue. K ramps with the column: 0 at x = 0 and
      // 189 at x = 63 for the 64-wide picture.
      if (pixelFormat == TJPF_CMYK) {
        samples.insert(samples.end(), {static_cast<uint8_t>(255 - qRed(p)), static_cast<uint8_t>(255 - qGreen(p)),
                                       static_cast<uint8_t>(255 - qBlue(p)), static_cast<uint8_t>(x * 3)});
      } else {
        samples.insert(samples.end(), {static_cast<uint8_t>(qRed(p)), static_cast<uint8_t>(qGreen(p)),
                                       static_cast<uint8_t>(qBlue(p))});
      }
    }
  }
  tjhandle compressor = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // A pitch of 0 tells the JPEG library that rows are packed with no padding. Quality is 85 and no
  // flags are set.
  const int result = tjCompress2(compressor, samples.data(), rgb.width(), 0, rgb.height(), pixelFormat, &jpeg, &size,
                                 subsampling, 85, 0);
  Bytes file;
  // On failure the result is empty, which the tests reject before decoding.
  if (result == 0) file.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(compressor);
  return file;
}

TEST(JpegDecoderTest, GivesTheReadersPixels) {
  const QImage picture = MakeTestPicture(64, 48).convertToFormat(QImage::Format_RGB32);
  // 37 × 11 is a multiple of neither 8 nor 16, so the edge blocks are only partly covered by the
  // image.
  const QImage odd = MakeTestPicture(37, 11).convertToFormat(QImage::Format_RGB32);  // partial blocks
  const NamedFile files[] = {
      {"quality 30", SavedJpeg(picture, {.quality = 30})},
      {"quality 75", SavedJpeg(picture, {.quality = 75})},
      {"quality 100", SavedJpeg(picture, {.quality = 100})},
      {"37 x 11", SavedJpeg(odd, {})},
      {"progressive", SavedJpeg(picture, {.progressive = true})},
      {"optimised Huffman tables", SavedJpeg(picture, {.optimized = true})},
      {"grey", SavedJpeg(picture.convertToFormat(QImage::Format_Grayscale8), {})},
      {"chroma 4:4:4", CompressedJpeg(odd, TJPF_RGB, TJSAMP_444)},
      {"chroma 4:2:2", CompressedJpeg(odd, TJPF_RGB, TJSAMP_422)},
      {"chroma 4:2:0", CompressedJpeg(odd, TJPF_RGB, TJSAMP_420)},
      {"chroma 4:4:0", CompressedJpeg(odd, TJPF_RGB, TJSAMP_440)},
      {"chroma 4:1:1", CompressedJpeg(odd, TJPF_RGB, TJSAMP_411)},
      {"grey from the library", CompressedJpeg(odd, TJPF_RGB, TJSAMP_GRAY)},
  };
  for (const NamedFile& file : files) {
    SCOPED_TRACE(file.name);
    ASSERT_FALSE(file.bytes.empty());
    const std::optional<Bytes> reader = ReaderFrameFile(file.bytes);
    ASSERT_TRUE(reader.has_value());
    const std::optional<Bytes> direct = DirectFrameFile(file.bytes);
    ASSERT_TRUE(direct.has_value());
    // Both paths must decode the file, and the direct pixels must equal the reader's exactly.
    EXPECT_TRUE(*direct == *reader) << "pixels differ";
  }
}

// JPEG files that are damaged or in a colour space the reader converts its
// own way.
std::vector<NamedFile> JpegFilesLeftToTheReader() {
  const QImage picture = MakeTestPicture(64, 48).convertToFormat(QImage::Format_RGB32);
  const Bytes good = SavedJpeg(picture, {});
  Bytes damaged = good;
  // Forty bytes from the middle of the file are overwritten with 0xFF.
  for (std::size_t i = good.size() / 2; i < good.size() / 2 + 40; ++i) damaged[i] = 0xFF;
  // The cut file keeps three fifths of the good one. The last case is a start-of-image marker
  // followed directly by end-of-image.
  return {
      {"cut short", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 3 / 5))},
      {"entropy data damaged", damaged},
      {"CMYK", CompressedJpeg(picture, TJPF_CMYK, TJSAMP_444)},
      {"start of image only", Bytes{0xFF, 0xD8, 0xFF, 0xD9}},
  };
}

TEST(JpegDecoderTest, LeavesDamagedAndUnusualFilesToTheReader) {
  for (const NamedFile& file : JpegFilesLeftToTheReader()) {
    SCOPED_TRACE(file.name);
    // Guards against a build that failed and gave an empty or trivial file, which the decoder
    // would refuse for the wrong reason.
    ASSERT_GT(file.bytes.size(), 2u);
    EXPECT_FALSE(DirectFrameFile(file.bytes).has_value());
  }
  EXPECT_FALSE(DirectFrameFile({}).has_value());
  EXPECT_FALSE(DirectFrameFile({0x89, 'P', 'N', 'G'}).has_value());
}

TEST(JpegDecoderTest, FramesOverTheLimitAreLeftToTheReader) {
  const Bytes file = SavedJpeg(MakeTestPicture(16, 8), {});
  // A 16 × 8 frame takes 16 × 8 × 4 = 512 bytes. A limit of 512 is accepted and 511 is refused, so
  // the limit is inclusive.
  EXPECT_TRUE(DirectFrameFile(file, 16 * 8 * 4).has_value());
  EXPECT_FALSE(DirectFrameFile(file, 16 * 8 * 4 - 1).has_value());
}

}  // namespace
}  // namespace vexaport
