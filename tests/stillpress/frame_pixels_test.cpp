#include "stillpress/frame_pixels.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/stillpress/still_fixtures.h"

namespace vexaport {
namespace {

using testing::ExpectedFrameFile;
using testing::FrameFileOf;
using testing::MakeTestPicture;

TEST(FramePixelsTest, HeaderIsBigEndianWidthThenHeight) {
  EXPECT_EQ(FramePixels::EncodeHeader(720, 486), (std::array<uint8_t, 4>{0x02, 0xD0, 0x01, 0xE6}));
  EXPECT_EQ(FramePixels::EncodeHeader(0xFFFF, 1), (std::array<uint8_t, 4>{0xFF, 0xFF, 0x00, 0x01}));
}

// Every decoder output format comes out as A, R, G, B bytes with the colours
// QImage itself reports for it.
TEST(FramePixelsTest, EveryFormatGivesArgbBytes) {
  const QImage picture = MakeTestPicture(37, 11);  // odd width: no row is a multiple of 16 bytes
  const QImage::Format formats[] = {
      QImage::Format_ARGB32,     QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32,
      QImage::Format_RGB888,     QImage::Format_Indexed8,             QImage::Format_Grayscale8,
      QImage::Format_RGBA8888,   QImage::Format_RGBA64,               QImage::Format_Mono,
  };
  for (const QImage::Format format : formats) {
    SCOPED_TRACE(format);
    const QImage image = picture.convertToFormat(format);
    const std::optional<FramePixels> frame = FrameFromImage(image);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(FrameFileOf(*frame), ExpectedFrameFile(image));
  }
}

TEST(FramePixelsTest, KnownPixelsInFrameOrder) {
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(0xC8, 0x64, 0x32, 0x80));
  image.setPixel(1, 0, qRgba(0x01, 0x02, 0x03, 0xFF));
  const std::optional<FramePixels> frame = FrameFromImage(image);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(std::vector<uint8_t>(frame->Bytes().begin(), frame->Bytes().end()),
            (std::vector<uint8_t>{0x80, 0xC8, 0x64, 0x32, 0xFF, 0x01, 0x02, 0x03}));
}

// RGB32 pixels are used as they are, but their unused alpha byte must not
// reach the frame, and rows of an image with a padded stride come out packed.
TEST(FramePixelsTest, OpaqueAndPaddedRowsComeOutPacked) {
  constexpr int kWidth = 3;
  constexpr int kHeight = 2;
  constexpr int kStrideWords = 5;
  std::vector<uint32_t> words(kStrideWords * kHeight, 0xDEADBEEF);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) words[y * kStrideWords + x] = 0x00102030u + static_cast<uint32_t>(y * 16 + x);
  }
  // Handed over without a copy, so the rows are packed in the padded buffer itself.
  QImage image(reinterpret_cast<uchar*>(words.data()), kWidth, kHeight, kStrideWords * 4, QImage::Format_RGB32);
  const std::optional<FramePixels> frame = FrameFromImage(std::move(image));
  ASSERT_TRUE(frame.has_value());
  std::vector<uint8_t> expected;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) expected.insert(expected.end(), {0xFF, 0x10, 0x20, static_cast<uint8_t>(0x30 + y * 16 + x)});
  }
  EXPECT_EQ(std::vector<uint8_t>(frame->Bytes().begin(), frame->Bytes().end()), expected);
}

TEST(FramePixelsTest, RefusesWhatTheHeaderCannotDescribe) {
  EXPECT_FALSE(FrameFromImage(QImage()).has_value());
  EXPECT_FALSE(FrameFromImage(QImage(FramePixels::kMaxSidePixels + 1, 1, QImage::Format_RGB32)).has_value());
  EXPECT_FALSE(FrameFromImage(QImage(1, FramePixels::kMaxSidePixels + 1, QImage::Format_RGB32)).has_value());
  const std::optional<FramePixels> widest = FrameFromImage(QImage(FramePixels::kMaxSidePixels, 1, QImage::Format_RGB32));
  ASSERT_TRUE(widest.has_value());
  EXPECT_EQ(widest->Width(), 0xFFFF);
}

}  // namespace
}  // namespace vexaport
