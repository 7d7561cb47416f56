// The StillPress program, run as the server runs it: a child process with
// an input and an output path, judged by its exit code and its output file.
#include "stillpress/still_press.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QBuffer>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/stillpress/png_builder.h"
#include "tests/stillpress/still_fixtures.h"
#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

namespace fs = std::filesystem;
using testing::ExpectedFrameFile;
using testing::MakeTestPicture;
using testing::ProgramRun;
using testing::NamedFile;
using testing::ReadFile;
using testing::ReaderFrameFile;
using testing::SavedJpeg;
using testing::RunProgram;
using testing::StillPressPath;
using testing::TempDir;
using testing::WriteFile;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

ProgramRun Convert(const fs::path& input, const fs::path& output) {
  return RunProgram({StillPressPath(), input.string(), output.string()});
}

std::string ConvertedLine(const fs::path& input, const fs::path& output) {
  return "Converted '" + input.string() + "' into '" + output.string() + "'.\r\n";
}

// A TGA 2.0 file (with its footer, which TGA readers look for) of 2 × 2
// pixels, 32 bits, rows stored bottom-up.
std::string TgaOf2x2(const std::array<QRgb, 4>& topDownPixels) {
  std::string file{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x08};
  for (const int index : {2, 3, 0, 1}) {
    const QRgb p = topDownPixels[static_cast<std::size_t>(index)];
    file += {static_cast<char>(qBlue(p)), static_cast<char>(qGreen(p)), static_cast<char>(qRed(p)),
             static_cast<char>(qAlpha(p))};
  }
  file += std::string(8, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0');
  return file;
}

TEST(StillPressProgramTest, TooFewArgumentsPrintUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"in.png"}}) {
    std::vector<std::string> argv{StillPressPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramRun run = RunProgram(argv);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "Usage: StillPress <infilepath> <outfilepath>\n\n");
  }
}

TEST(StillPressProgramTest, PngBecomesFrameAtNaturalSize) {
  TempDir dir;
  const QImage picture = MakeTestPicture(720, 486);
  ASSERT_TRUE(picture.save(QString::fromStdString((dir / "logo.png").string()), "PNG"));

  const ProgramRun run = Convert(dir / "logo.png", dir / "logo");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, ConvertedLine(dir / "logo.png", dir / "logo"));

  const std::vector<uint8_t> frame = Bytes(ReadFile(dir / "logo"));
  ASSERT_EQ(frame.size(), 4u + 720u * 486u * 4u);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 4), (std::vector<uint8_t>{0x02, 0xD0, 0x01, 0xE6}));
  // Known pixels, written out: (0, 0) half transparent; (300, 200) opaque
  // with red 300 & 255, green 200, blue (300 + 600) & 255; the last pixel.
  auto pixel = [&](std::size_t x, std::size_t y) {
    const std::size_t at = 4 + (y * 720 + x) * 4;
    return std::vector<uint8_t>(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.begin() + static_cast<std::ptrdiff_t>(at + 4));
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(pixel(1, 1), (std::vector<uint8_t>{0x80, 0x01, 0x01, 0x04}));
  EXPECT_EQ(pixel(300, 200), (std::vector<uint8_t>{0xFF, 0x2C, 0xC8, 0x84}));
  EXPECT_EQ(pixel(719, 485), (std::vector<uint8_t>{0xFF, 0xCF, 0xE5, 0x7E}));
  EXPECT_EQ(frame, ExpectedFrameFile(picture));
}

// Larger than the frame store loads, still converted, every pixel intact
// (large images are decoded into a separately mapped buffer).
TEST(StillPressProgramTest, LargerThanFrameBufferStillConverts) {
  TempDir dir;
  const QImage picture = MakeTestPicture(2048, 1536);
  ASSERT_TRUE(picture.save(QString::fromStdString((dir / "big.png").string()), "PNG"));

  EXPECT_EQ(Convert(dir / "big.png", dir / "big").exitCode, 0);
  const std::vector<uint8_t> frame = Bytes(ReadFile(dir / "big"));
  ASSERT_EQ(frame.size(), 4u + 2048u * 1536u * 4u);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 4), (std::vector<uint8_t>{0x08, 0x00, 0x06, 0x00}));
  EXPECT_TRUE(frame == ExpectedFrameFile(picture)) << "pixels differ";
}

// Formats through the image plugins, a mislabelled file and a name without
// extension. Lossless formats must give the picture's exact pixels (opaque
// here: TIFF stores alpha premultiplied, which rounds half-transparent
// colours); the TGA case checks transparency and bottom-up rows.
TEST(StillPressProgramTest, OtherFormatsConvert) {
  TempDir dir;
  const QImage picture = MakeTestPicture(40, 30).convertToFormat(QImage::Format_RGB32);
  struct Case {
    const char* name;
    const char* format;
    bool lossless;
  };
  const Case cases[] = {
      {"still.tiff", "TIFF", true}, {"still.webp", "WEBP", false}, {"still.jpeg", "JPEG", false},
      {"still.bmp", "BMP", true},   {"jpeg-named.png", "JPEG", false},
      {"no-extension", "PNG", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / c.name).string()), c.format));
    ASSERT_EQ(Convert(dir / c.name, dir / "frame").exitCode, 0);
    const std::vector<uint8_t> frame = Bytes(ReadFile(dir / "frame"));
    ASSERT_EQ(frame.size(), 4u + 40u * 30u * 4u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 4), (std::vector<uint8_t>{0x00, 0x28, 0x00, 0x1E}));
    if (c.lossless) {
      EXPECT_EQ(frame, ExpectedFrameFile(picture));
    }
  }

  // A name that is not UTF-8 is read through the open file, by content.
  const fs::path oddName = dir / std::string("odd-\xFF\xFE.png");
  fs::copy_file(dir / "no-extension", oddName);
  ASSERT_EQ(Convert(oddName, dir / "odd").exitCode, 0);
  EXPECT_EQ(Bytes(ReadFile(dir / "odd")), ExpectedFrameFile(picture));

  const std::array<QRgb, 4> tgaPixels{qRgba(1, 2, 3, 0x80), qRgba(4, 5, 6, 0xFF), qRgba(7, 8, 9, 0x40),
                                      qRgba(10, 11, 12, 0xFF)};
  WriteFile(dir / "still.tga", TgaOf2x2(tgaPixels));
  ASSERT_EQ(Convert(dir / "still.tga", dir / "tga").exitCode, 0);
  EXPECT_EQ(Bytes(ReadFile(dir / "tga")),
            (std::vector<uint8_t>{0, 2, 0, 2, 0x80, 1, 2, 3, 0xFF, 4, 5, 6, 0x40, 7, 8, 9, 0xFF, 10, 11, 12}));
}

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// `jpeg` with an EXIF block right after its start that says the picture is
// to be shown turned by 90 degrees (orientation 6).
std::vector<uint8_t> WithExifOrientation6(std::vector<uint8_t> jpeg) {
  const std::vector<uint8_t> exif{0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,  // APP1, length 34
                                  'I', 'I', 0x2A, 0, 8, 0, 0, 0,                    // TIFF header, IFD at 8
                                  1, 0,                                              // one entry:
                                  0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,          // orientation = 6
                                  0, 0, 0, 0};                                       // no next IFD
  jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
  return jpeg;
}

// Whatever the still, under whatever name, the frame file is what the image
// reader gives for it, or, where the reader gives no image, exit code 1 and
// no file. Covers the stills decoded directly under each name and the
// damaged or unusual ones left to the reader.
TEST(StillPressProgramTest, EveryStillGivesTheReadersResult) {
  TempDir dir;
  const QImage picture = MakeTestPicture(40, 30);
  QByteArray savedPng;
  QBuffer buffer(&savedPng);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "PNG"));
  const std::vector<uint8_t> png(savedPng.begin(), savedPng.end());
  const std::vector<uint8_t> jpeg = SavedJpeg(picture.convertToFormat(QImage::Format_RGB32), {});
  const std::vector<uint8_t> rotated = WithExifOrientation6(jpeg);

  std::vector<NamedFile> stills{
      {"still.png", png},          {"png-named.jpg", png},  {"png-no-extension", png}, {"still.PNG", png},
      {"still.jpg", jpeg},         {"still.JPEG", jpeg},    {"jpeg-no-extension", jpeg},
      {"jpeg-named.png", jpeg},    {"rotated.jpg", rotated},
      {"cut-short.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2))},
  };
  for (const NamedFile& unusual : testing::PngFilesLeftToTheReader()) {
    stills.push_back({unusual.name + ".png", unusual.bytes});
  }
  for (const NamedFile& still : stills) {
    SCOPED_TRACE(still.name);
    WriteFile(dir / still.name, Text(still.bytes));
    const fs::path output = dir / "frame";
    fs::remove(output);
    const ProgramRun run = Convert(dir / still.name, output);
    const std::optional<std::vector<uint8_t>> expected = ReaderFrameFile(still.bytes);
    if (!expected) {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.output, "");
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Bytes(ReadFile(output)) == *expected) << "frame differs from the reader's";
  }
  // The natural orientation: 40 wide, 30 high, as stored.
  EXPECT_EQ(ReaderFrameFile(rotated).value_or(std::vector<uint8_t>(4)).at(1), 40);
}

// Inputs that must end with exit code 1, nothing printed and no output file.
TEST(StillPressProgramTest, RefusedInputsLeaveNoFile) {
  TempDir dir;
  const QImage picture = MakeTestPicture(16, 16);
  auto savePicture = [&](const fs::path& path) {
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG"));
  };
  // A name that makes a path of exactly `bytes` bytes in `dir`.
  auto pathOfLength = [&](std::size_t bytes, const std::string& suffix) {
    const std::size_t used = dir.path().string().size() + 1 + suffix.size();
    return dir / (std::string(bytes - used, 'n') + suffix);
  };
  savePicture(dir / "good.png");
  savePicture(pathOfLength(255, ".png"));
  savePicture(dir / "truncated.png");
  const std::string whole = ReadFile(dir / "truncated.png");
  WriteFile(dir / "truncated.png", whole.substr(0, whole.size() / 2));
  WriteFile(dir / "notes.png", "These are not pixels.\n");
  WriteFile(dir / "empty.png", "");
  ASSERT_TRUE(QImage(FramePixels::kMaxSidePixels + 1, 1, QImage::Format_RGB32)
                  .save(QString::fromStdString((dir / "too-wide.png").string()), "PNG"));
  fs::create_directory(dir / "folder.png");
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);

  struct Case {
    const char* what;
    fs::path input;
    fs::path output;
  };
  const Case cases[] = {
      {"input path of 255 bytes", pathOfLength(255, ".png"), dir / "out"},
      {"output path of 255 bytes", dir / "good.png", pathOfLength(255, "")},
      {"not an image", dir / "notes.png", dir / "out"},
      {"empty file", dir / "empty.png", dir / "out"},
      {"truncated image", dir / "truncated.png", dir / "out"},
      {"missing file", dir / "missing.png", dir / "out"},
      {"wider than a frame can describe", dir / "too-wide.png", dir / "out"},
      {"a directory", dir / "folder.png", dir / "out"},
      {"a pipe with no writer", dir / "pipe.png", dir / "out"},
      {"output in a missing directory", dir / "good.png", dir / "missing" / "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = Convert(c.input, c.output);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(fs::exists(c.output));
  }

  // One byte shorter is accepted, at both ends.
  const fs::path longestInput = pathOfLength(254, ".png");
  const fs::path longestOutput = pathOfLength(254, "");
  savePicture(longestInput);
  EXPECT_EQ(Convert(longestInput, longestOutput).exitCode, 0);
  EXPECT_EQ(ReadFile(longestOutput).size(), 4u + 16u * 16u * 4u);
}

// A write that fails part of the way reports how far it got and leaves no
// partial frame behind; a device as the output is never removed.
TEST(StillPressProgramTest, FailedWriteLeavesNoPartialFrame) {
  TempDir dir;
  ASSERT_TRUE(MakeTestPicture(64, 64).save(QString::fromStdString((dir / "logo.png").string()), "PNG"));
  constexpr rlim_t kFileSizeLimit = 1000;
  const ProgramRun run = RunProgram({StillPressPath(), (dir / "logo.png").string(), (dir / "logo").string()}, [] {
    std::signal(SIGXFSZ, SIG_IGN);  // over the limit, writes then fail with EFBIG
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "Failed whilst writing converted file to disk. " + std::to_string(64 * 64 * 4 - (1000 - 4)) +
                            " bytes remained, total size is " + std::to_string(64 * 64 * 4) + " bytes.\r\n");
  EXPECT_FALSE(fs::exists(dir / "logo"));

  const ProgramRun full = Convert(dir / "logo.png", "/dev/full");
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

}  // namespace
}  // namespace vexaport
