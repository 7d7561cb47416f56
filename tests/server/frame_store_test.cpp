/*
 * Tests how frame files reach the router's framebuffer, both through HardwareController and
 * directly through ReadFrameImage. FrameFile builds a file as a 4-byte size header followed by
 * four bytes per pixel. The fixture points a FixedFrameStore at a temporary folder, and
 * StartWithFrames attaches it and rescans before any arrival. FrameNames and Route read the frame
 * list and buffer 0's route back from the controller.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "server/frame_file.h"
#include "tests/server/controller_fixture.h"

namespace vexaport::testing {
namespace {

// A frame file of w x h pixels whose every byte is `fill`.
std::string FrameFile(uint32_t w, uint32_t h, char fill, std::size_t cut = 0) {
  // Width then height, each in two bytes with the high byte first, so 1920 is written as 0x07,
  // 0x80; values above 65535 do not fit.
  std::string bytes = {static_cast<char>(w >> 8), static_cast<char>(w & 0xFF), static_cast<char>(h >> 8),
                       static_cast<char>(h & 0xFF)};
  // cut drops trailing pixel bytes: 10 x 10 with cut 1 gives 4 + 399 = 403 bytes against the 404
  // the header calls for.
  bytes.append(std::size_t{w} * h * 4 - cut, fill);
  return bytes;
}

class FrameStoreTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    store.directory = frames.path().string();
  }
  HardwareController& StartWithFrames() {
    Start();
    // The store must be attached before the rescan, or the rescan has no folder to read.
    controller->SetFrameStore(&store);
    controller->RescanConvertedFrames();
    return *controller;
  }
  std::vector<std::u16string> FrameNames() {
    std::vector<LabelEntry> labels;
    controller->GetFrameLabels(labels);
    std::vector<std::u16string> names;
    for (auto& l : labels) names.push_back(l.text);
    return names;
  }
  std::u16string Route() {
    std::vector<LabelEntry> routes;
    controller->GetFrameBufferRouting(routes);
    return routes.empty() ? u"(none)" : routes[0].text;
  }

  TempDir frames;
  FixedFrameStore store;
};

TEST_F(FrameStoreTest, ArrivalWithoutARoutedFrameLoadsBlack) {
  StartWithFrames();
  controller->OnDeviceArrival();
  EXPECT_EQ(router->frameDownloads, 1);
  EXPECT_EQ(router->frameBuffer, std::vector<uint8_t>(kFrameBufferBytes, 0));
  // With no frame routed, the arrival resets the route and downloads one all-black buffer.
  EXPECT_NE(Log().find("HWC: Frame file specified in route no longer exists! Resetting route.\n\tHWC: Also loading black.\n"),
            std::string::npos);
}

TEST_F(FrameStoreTest, ARoutedFrameFillsTheTopLeftCornerRowByRow) {
  WriteFile(frames / "full", FrameFile(1920, 1080, '\x7F'));
  StartWithFrames();
  controller->OnDeviceArrival();
  // The counter is reset so that only the download caused by rerouting is counted.
  router->frameDownloads = 0;
  controller->SetFrameBufferRouting({{0, u"full"}});
  ASSERT_EQ(router->frameDownloads, 1);
  EXPECT_EQ(Route(), u"full");
  const auto& image = router->frameBuffer;
  for (std::size_t row = 0; row < kFrameRows; ++row) {
    const auto* begin = image.data() + row * kFrameRowBytes;
    // 1920 pixels of 4 bytes fill 7680 bytes of each row, and the remaining bytes up to 8192 stay
    // 0. A route change also leaves a settings save pending.
    ASSERT_EQ(std::count(begin, begin + 7680, 0x7F), 7680) << row;
    ASSERT_EQ(std::count(begin + 7680, begin + 8192, 0), 512) << row;
  }
  EXPECT_TRUE(controller->IsSavePending());
}

TEST_F(FrameStoreTest, UnknownOrMinusOneRouteLeavesTheRouteUnchanged) {
  WriteFile(frames / "logo", FrameFile(2, 2, 1));
  StartWithFrames();
  controller->OnDeviceArrival();
  controller->SetFrameBufferRouting({{0, u"logo"}});
  router->frameDownloads = 0;
  // Neither name changes the route or downloads anything, and only "nothing" is logged as invalid.
  for (const char16_t* name : {u"nothing", u"-1"}) {
    controller->SetFrameBufferRouting({{0, name}});
    EXPECT_EQ(Route(), u"logo");
  }
  EXPECT_EQ(router->frameDownloads, 0);
  EXPECT_EQ(CountInLog("HWC: Client specified invalid frame 'nothing' when rerouting framebuffer \\[0\\]\\. Route unchanged\\.\n"), 1u);
  // A route for buffer 1 and an empty name for buffer 0 download nothing either.
  controller->SetFrameBufferRouting({{1, u"logo"}, {0, u""}});
  EXPECT_EQ(router->frameDownloads, 0);
}

TEST_F(FrameStoreTest, FramesThatDoNotFitOrAreTruncatedAreNotDownloaded) {
  // "wide" is one pixel wider than 1920, "short" lacks its last byte, and "tiny" has only 2 of the
  // 4 header bytes.
  WriteFile(frames / "wide", FrameFile(1921, 1, 1));
  WriteFile(frames / "short", FrameFile(10, 10, 1, 1));
  WriteFile(frames / "tiny", "\x00\x01");
  WriteFile(frames / "empty", FrameFile(0, 0, 1));
  StartWithFrames();
  controller->OnDeviceArrival();
  router->frameDownloads = 0;
  for (const char16_t* name : {u"wide", u"short", u"tiny"}) controller->SetFrameBufferRouting({{0, name}});
  EXPECT_EQ(router->frameDownloads, 0);
  EXPECT_EQ(CountInLog("HWC: Frame file 'short' holds 403 bytes but its header needs 404\\. Load aborted\\.\n"), 1u);
  // A 0 x 0 header is valid and loads black, which counts as one download.
  controller->SetFrameBufferRouting({{0, u"empty"}});
  EXPECT_EQ(router->frameDownloads, 1) << "a 0 x 0 frame loads black";
}

TEST_F(FrameStoreTest, RescanKeepsDeletedFramesWhileRoutedAndAnnouncesOnce) {
  WriteFile(frames / "a", FrameFile(1, 1, 1));
  WriteFile(frames / "b", FrameFile(1, 1, 1));
  StartWithFrames();
  controller->OnDeviceArrival();
  controller->SetFrameBufferRouting({{0, u"a"}});
  announcer.calls.clear();

  std::filesystem::remove(frames / "a");
  std::filesystem::remove(frames / "b");
  WriteFile(frames / "c", FrameFile(1, 1, 1));
  WriteFile(frames / "d", FrameFile(1, 1, 1));
  std::filesystem::create_directory(frames / "folder");
  // The rescan reports a change and announces once. "a" stays because it is still routed, "b" is
  // dropped, and the subfolder is not listed, leaving a, c and d.
  EXPECT_TRUE(controller->RescanConvertedFrames());
  EXPECT_EQ(announcer.calls, std::vector<std::string>{"frames"});
  auto names = FrameNames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], u"a") << "kept: still routed";
  EXPECT_EQ(CountInLog("HWC: Not retaining frame 'b' as no references exist\\.\n"), 1u);

  announcer.calls.clear();
  // Rerouting away from "a" drops it from the list and announces once more.
  controller->SetFrameBufferRouting({{0, u"c"}});
  names = FrameNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), u"a"), 0) << "dropped once no route names it";
  EXPECT_EQ(announcer.calls, std::vector<std::string>{"frames"});
  EXPECT_EQ(CountInLog("HWC: Not retaining frame 'a' as no references exist\\.\n"), 1u);
}

TEST_F(FrameStoreTest, ADisabledFrameStoreDoesNothing) {
  store.enabled = false;
  StartWithFrames();
  controller->OnDeviceArrival();
  EXPECT_FALSE(controller->RescanConvertedFrames());
  EXPECT_EQ(router->frameDownloads, 0);
  // The scan message appears twice, once from StartWithFrames and once from the explicit rescan;
  // the load message comes from the arrival.
  EXPECT_EQ(CountInLog("HWC: Would scan converted frame directory but framebuffer functionality disabled\\.\n"), 2u);
  EXPECT_EQ(CountInLog("HWC: Would load framebuffer but framebuffer functionality disabled\\.\n"), 1u);
}

// A memory file holding `bytes`, as the load reads frame files.
int MemoryFile(const std::vector<uint8_t>& bytes) {
  // Each case gets its own memory file, closed right after ReadFrameImage.
  const int fd = ::memfd_create("frame", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd;
}

TEST(FrameFile, ReadsNothingPastTheFileAndBlanksWhatTheFrameLeaves) {
  // A buffer left dirty by an earlier load.
  std::vector<uint8_t> image(kFrameBufferBytes, 0xEE);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    FrameFileStatus status;
    // fileBytes is the file's actual size, even when the header asks for more.
    std::size_t fileBytes;
  } cases[] = {
      {"no header", {0, 1, 0}, FrameFileStatus::Truncated, 3},
      {"header only", {0, 1, 0, 1}, FrameFileStatus::Truncated, 4},
      {"a row short", {0, 1, 0, 2, 1, 2, 3, 4}, FrameFileStatus::Truncated, 8},
      {"too high", {0, 1, 0x04, 0x39}, FrameFileStatus::TooLarge, 4},
      {"two rows of two", {0, 2, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, FrameFileStatus::Composed, 20},
  };
  for (const auto& c : cases) {
    const int fd = MemoryFile(c.file);
    const FrameFileResult result = ReadFrameImage(fd, image);
    ::close(fd);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.fileBytes, c.fileBytes) << c.name;
  }
  const std::vector<uint8_t> row0(image.begin(), image.begin() + 8);
  const std::vector<uint8_t> row1(image.begin() + kFrameRowBytes, image.begin() + kFrameRowBytes + 8);
  EXPECT_EQ(row0, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(row1, (std::vector<uint8_t>{9, 10, 11, 12, 13, 14, 15, 16}));
  std::size_t nonZero = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    // Skips the first 8 bytes of rows 0 and 1, which the 2 x 2 frame fills; every other byte, 0xEE
    // before, must now be 0.
    if (i % kFrameRowBytes < 8 && i / kFrameRowBytes < 2) continue;
    nonZero += image[i] != 0;
  }
  EXPECT_EQ(nonZero, 0u) << "everything outside the frame is black";
}

}  // namespace
}  // namespace vexaport::testing
