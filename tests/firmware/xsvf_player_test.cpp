/*
 * Runs XSVF images through the player with the test-support helpers and checks the result code and
 * the exact stream of packed 4-bit samples. Table-driven cases cover each command and its error
 * paths. Separate tests check how long waits are shortened, how samples are cut into blocks of the
 * sample buffer and flushed, and what a failed block send does. Others check that a TAP decoder
 * reads back the shifted registers and that the read-progress hook fires once per byte read.
 */
#include "firmware/xsvf_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/tap_decoder.h"
#include "firmware/xsvf_ports.h"
#include "tests/firmware/xsvf_test_support.h"

namespace vexaport {
namespace {

using testing::Pack;
using testing::Play;
using testing::Unpack;

// The reset every run starts with: six clocks with TMS 1.
constexpr const char* kReset = "999999 ";

// One table row holds the image bytes, the expected player result and the samples as hex digits.
// In these rows the result is 0 for success, 4 for an unknown command, 5 for an illegal state and
// 6 for a length over 56000 bits. In the expected strings, 1 is a clock with TMS 0 and 9 one with
// TMS 1, while 3 and B are the same with TDI high, as the Sir case shows.
struct PlayCase {
  const char* name;
  std::vector<uint8_t> image;
  int32_t error;
  std::string samples;  // every sample of the run, after the reset
};

// Lets gtest print a failing parameter by its name instead of dumping the image bytes.
void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

// Each instantiated test is named after its case, so case names must stay unique and use only
// letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<PlayCase>& info) { return info.param.name; }

class XsvfPlayTest : public ::testing::TestWithParam<PlayCase> {};

TEST_P(XsvfPlayTest, GivesResultAndExactSamples) {
  const PlayCase& c = GetParam();
  const auto played = Play(c.image);
  EXPECT_EQ(played.error, c.error);
  // Play flushes after the run, so an odd last sample arrives as a high nibble with a zero low
  // nibble, which is how Pack encodes an odd-length string.
  EXPECT_EQ(played.Stream(), Pack(kReset + c.samples));
}

// SdrSize56001Bits reads 0,0,0xDA,0xC1 = 56001 and fails with 6, while 0xDAC0 = 56000 still plays.
// In SdrWithRunTest the 12 bits of 0x0ABC go out LSB first (0,0,1,1,1,1,0,1,0,1,0,1), so 1911 is
// followed by 11333313 131B. Then B3 covers Update-DR and Run-Test/Idle, and 333 are the three
// XRUNTEST clocks. In WaitMovesThereAndBack, 9191 reaches Pause-DR, 11 are the two microseconds,
// and 991 returns through Exit2 and Update. A failed XWAIT move is skipped without an error.
INSTANTIATE_TEST_SUITE_P(
    Commands, XsvfPlayTest,
    ::testing::Values(
        PlayCase{"EmptyImage", {}, 0, ""},
        PlayCase{"EndsWithoutComplete", {XSTATE, 1}, 0, "1"},
        PlayCase{"StopsAtComplete", {XSTATE, 1, XCOMPLETE, XSTATE, 2}, 0, "1"},
        PlayCase{"Command5", {5, XSTATE, 1}, 4, ""},
        PlayCase{"Command6", {XSTATE, 1, 6, XSTATE, 2}, 4, "1"},
        PlayCase{"Command24", {24}, 4, ""},
        PlayCase{"Command255", {255}, 4, ""},
        PlayCase{"Exit2DrOutsidePauseDr", {XSTATE, 7, XSTATE, 1}, 5, ""},
        PlayCase{"Exit2IrOutsidePauseIr", {XSTATE, 1, XSTATE, 14}, 5, "1"},
        PlayCase{"EndDr2", {XENDDR, 2, XSTATE, 1}, 5, ""},
        PlayCase{"EndIr2", {XENDIR, 2}, 5, ""},
        PlayCase{"StateAbove15", {XSTATE, 16, XSTATE, 1}, 5, ""},
        PlayCase{"SdrSize56001Bits", {XSDRSIZE, 0, 0, 0xDA, 0xC1, XSTATE, 1}, 6, ""},
        PlayCase{"SdrSizeLargestNumber", {XSDRSIZE, 0xFF, 0xFF, 0xFF, 0xFF, XSTATE, 1}, 6, ""},
        PlayCase{"SdrSize56000Bits", {XSDRSIZE, 0, 0, 0xDA, 0xC0, XSTATE, 1}, 0, "1"},
        PlayCase{"Sir2Of56001Bits", {XSIR2, 0xDA, 0xC1}, 6, ""},
        // Leaving Pause-DR and coming back: Exit2, Update, Select, Capture,
        // Exit1, Pause.
        PlayCase{"StateSixInPauseDr", {XSTATE, 6, XSTATE, 6}, 0, "19191 999191"},
        PlayCase{"StateZeroResetsAgain", {XSTATE, 1, XSTATE, 0}, 0, "1 999999"},
        PlayCase{"RepeatChangesNothing", {XREPEAT, 5, XSTATE, 1}, 0, "1"},
        PlayCase{"CommentSkipped", {XCOMMENT, 'h', 'i', 0, XSTATE, 1}, 0, "1"},
        PlayCase{"CommentRunsOffTheEnd", {XCOMMENT, 'h', 'i'}, 0, ""},
        PlayCase{"TdoMaskConsumesItsValue", {XSDRSIZE, 0, 0, 0, 8, XTDOMASK, 0xFF, XSTATE, 1}, 0, "1"},
        // 0x0A: bits 0, 1, 0 with TMS 0, the last (1) with TMS 1; TDI stays
        // high through Update-IR and into Run-Test/Idle.
        PlayCase{"Sir", {XSIR, 4, 0x0A}, 0, "19911 131B B3"},
        PlayCase{"Sir2", {XSIR2, 0, 4, 0x0A}, 0, "19911 131B B3"},
        PlayCase{"SirToPauseIrWithWait",
                 {XENDIR, 1, XRUNTEST, 0, 0, 0, 2, XSIR, 4, 0x0A},
                 0,
                 "19911 131B 3 BB3 33"},
        PlayCase{"SirOfNoBitsOnlyWaits", {XSTATE, 1, XRUNTEST, 0, 0, 0, 2, XSIR, 0}, 0, "1 11"},
        PlayCase{"SdrWithRunTest",
                 {XRUNTEST, 0, 0, 0, 3, XSDRSIZE, 0, 0, 0, 12, XSDR, 0x0A, 0xBC},
                 0,
                 "1911 11333313 131B B3 333"},
        // One wait sample first, so the shift starts in a low nibble.
        PlayCase{"SdrFromOddSample",
                 {XSTATE, 1, XWAIT, 1, 1, 0, 0, 0, 1, XSDRSIZE, 0, 0, 0, 16, XSDR, 0xFF, 0x00},
                 0,
                 "1 1 911 11111111 3333333B B3"},
        PlayCase{"SdrToPauseDr",
                 {XENDDR, 1, XSDRSIZE, 0, 0, 0, 2, XSDR, 0x01},
                 0,
                 "1911 39 1"},
        PlayCase{"SdrTdoExpectedZeros",
                 {XSDRSIZE, 0, 0, 0, 8, XSDRTDO, 0xA5, 0x00},
                 0,
                 "1911 3131131B B3"},
        PlayCase{"SdrTdoExpectedOnes",
                 {XSDRSIZE, 0, 0, 0, 8, XTDOMASK, 0xFF, XSDRTDO, 0xA5, 0xFF},
                 0,
                 "1911 3131131B B3"},
        // B and C stay in Shift-DR; E leaves it, and none of them waits.
        PlayCase{"SdrBCE",
                 {XRUNTEST, 0, 0, 0, 5, XSDRSIZE, 0, 0, 0, 8, XSDRB, 0x01, XSDRC, 0x80, XSDRE, 0x03},
                 0,
                 "1911 31111111 11111113 3311111 9 91"},
        PlayCase{"SdrTdoBCE",
                 {XRUNTEST, 0, 0, 0, 5, XSDRSIZE, 0, 0, 0, 8, XSDRTDOB, 0x01, 0xFF, XSDRTDOC, 0x80, 0x00,
                  XSDRTDOE, 0x03, 0x12},
                 0,
                 "1911 31111111 11111113 3311111 9 91"},
        PlayCase{"WaitMovesThereAndBack", {XSTATE, 1, XWAIT, 6, 1, 0, 0, 0, 2}, 0, "1 9191 11 991"},
        PlayCase{"WaitInPauseStaysThere", {XSTATE, 6, XWAIT, 6, 6, 0, 0, 0, 1}, 0, "19191 1"},
        PlayCase{"WaitPassesOverIllegalMove", {XSTATE, 1, XWAIT, 7, 1, 0, 0, 0, 1}, 0, "1 1"},
        // A state number above 15 is no state: the move is passed over like
        // any failed one, and the run goes on.
        PlayCase{"WaitStateAbove15", {XSTATE, 1, XWAIT, 16, 1, 0, 0, 0, 5, XSTATE, 2}, 0, "1 11111 9"},
        PlayCase{"WaitEndStateAbove15", {XWAIT, 1, 200, 0, 0, 0, 2, XSTATE, 2}, 0, "1 11 9"},
        PlayCase{"NegativeWaitGivesNothing", {XSTATE, 1, XWAIT, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF}, 0, "1"}),
    CaseName);

// Waits up to 1000000 µs give one Run-Test/Idle sample per microsecond. Longer ones give far
// fewer, as the rows show: 1000001 gives 100001 and 2000000 gives 200000.
TEST(XsvfWaitTest, LongWaitsAreShortenedAboveOneSecond) {
  struct Row {
    uint32_t microseconds;
    size_t samples;
  };
  for (const Row row : {Row{0, 0}, Row{1, 1}, Row{1000000, 1000000}, Row{1000001, 100001}, Row{1000009, 100009},
                        Row{2000000, 200000}}) {
    SCOPED_TRACE(row.microseconds);
    const uint32_t t = row.microseconds;
    const auto played = Play({XSTATE, 1, XWAIT, 1, 1, static_cast<uint8_t>(t >> 24),
                              static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t)});
    ASSERT_EQ(played.error, 0);
    auto samples = Unpack(played.Stream());
    // For row 0, the 7 samples unpack to 8, ending in a zero padding nibble that is dropped here.
    // Row 1 gives 8 real samples ending in 1, and these all stay.
    if (samples.size() % 2 == 0 && samples.back() == 0) samples.pop_back();  // padding
    // The 7 are the six reset samples plus the XSTATE move into Run-Test/Idle.
    ASSERT_EQ(samples.size(), 7 + row.samples);
    // From index 6 on, the XSTATE move and every wait sample must be a plain clock with TMS 0.
    EXPECT_TRUE(std::all_of(samples.begin() + 6, samples.end(), [](uint8_t s) { return s == 0x1; }));
  }
}

TEST(XsvfBlockTest, FullBlockGoesOutAndNextSampleStartsAtOffsetZero) {
  // 7 samples, then a wait that brings the run to exactly 524288 samples.
  constexpr uint32_t kWait = 524288 - 7;
  // The run is 6 reset samples, the XSTATE 1 move and 0x07FFF9 = 524281 wait samples, 524288 in
  // all. These pack into 262144 bytes, exactly one full buffer, so the block is sent during the
  // run.
  const std::vector<uint8_t> image = {XSTATE, 1, XWAIT, 1, 1, 0, 0x07, 0xFF, 0xF9, XSTATE, 2};
  testing::BlockCapture capture;
  std::vector<uint8_t> buffer(kSignalsBufferBytes);
  static_assert(kWait == 0x07FFF9);
  xsvfResetPorts(image.data(), static_cast<uint32_t>(image.size()), buffer.data(), kSignalsBufferBytes,
                 &testing::BlockCapture::Send, &capture);
  ASSERT_EQ(xsvfExecute(), 0);

  ASSERT_EQ(capture.blocks.size(), 1U);
  const auto& block = capture.blocks[0];
  ASSERT_EQ(block.size(), 262144U);
  // Bytes 0-2 hold the reset, and byte 3 holds the XSTATE move and the first wait sample.
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 4), Pack("999999 11"));
  EXPECT_TRUE(std::all_of(block.begin() + 3, block.end(), [](uint8_t b) { return b == 0x11; }));
  // The 524289th sample (Run-Test/Idle to Select-DR-Scan) is in the high
  // nibble of byte 0 of the next block.
  EXPECT_EQ(signalsBufferOffset, 0);
  // 0 means byte 0 already holds a high nibble and the next sample fills its low nibble; a flush
  // sets it back to 1.
  EXPECT_EQ(outputtingHighNibble, 0);
  EXPECT_EQ(buffer[0], 0x90);

  EXPECT_EQ(xsvfFlushSignals(), 0);
  ASSERT_EQ(capture.blocks.size(), 2U);
  // The flushed tail is the one half-filled byte, with a zero low nibble.
  EXPECT_EQ(capture.blocks[1], std::vector<uint8_t>{0x90});
}

TEST(XsvfBlockTest, OddLastSampleIsFlushedWithClocklessPadding) {
  const std::vector<uint8_t> image = {XSTATE, 1};
  testing::BlockCapture capture;
  std::vector<uint8_t> buffer(kSignalsBufferBytes);
  xsvfResetPorts(image.data(), 2, buffer.data(), kSignalsBufferBytes, &testing::BlockCapture::Send, &capture);
  ASSERT_EQ(xsvfExecute(), 0);
  // Seven samples fill three bytes and put a high nibble into byte 3.
  EXPECT_EQ(signalsBufferOffset, 3);
  EXPECT_EQ(outputtingHighNibble, 0);

  EXPECT_EQ(xsvfFlushSignals(), 0);
  ASSERT_EQ(capture.blocks.size(), 1U);
  // 0x10 is the odd XSTATE sample followed by a zero nibble that has no clock bit, so the padding
  // moves nothing.
  EXPECT_EQ(capture.blocks[0], (std::vector<uint8_t>{0x99, 0x99, 0x99, 0x10}));
  EXPECT_EQ(signalsBufferOffset, 0);
  EXPECT_EQ(outputtingHighNibble, 1);
  // Nothing left: a second flush sends nothing.
  EXPECT_EQ(xsvfFlushSignals(), 0);
  EXPECT_EQ(capture.blocks.size(), 1U);
}

TEST(XsvfBlockTest, FailedBlockSendIsRecordedAndTheRunGoesOn) {
  // 7 + 2000000 + 1 samples: three full blocks.
  const std::vector<uint8_t> image = {XSTATE, 1,    XWAIT, 1,    1,    0, 0x0F, 0x42, 0x40,
                                      XWAIT,  1,    1,     0,    0x0F, 0x42, 0x40, XSTATE, 2};
  testing::BlockCapture capture;
  // Only the first send fails. Its value is recorded in signalsBlockResult while the player still
  // returns 0 and keeps sending.
  capture.failFirstWith = 0x2C0;
  std::vector<uint8_t> buffer(kSignalsBufferBytes);
  xsvfResetPorts(image.data(), static_cast<uint32_t>(image.size()), buffer.data(), kSignalsBufferBytes,
                 &testing::BlockCapture::Send, &capture);
  EXPECT_EQ(xsvfExecute(), 0);
  // 6 + 1 + 1000000 + 1000000 + 1 = 2000008 samples, which is 1000004 bytes. Three full
  // 262144-byte blocks go out during the run; the rest stays in the buffer because this test never
  // flushes.
  EXPECT_EQ(capture.blocks.size(), 3U);
  EXPECT_EQ(signalsBlockResult, 0x2C0);
}

// The samples do not depend on where the block ends fall: every buffer size
// gives the same stream, cut into blocks of that size.
TEST(XsvfBlockTest, StreamIsTheSameForEveryBlockSize) {
  // 0x02F4 = 756 bits, so XSDR takes the 95 bytes pushed next, since 95 × 8 = 760 is the first
  // multiple of 8 to cover 756.
  std::vector<uint8_t> image = {XSTATE, 1, XWAIT, 1, 1, 0, 0, 0, 3, XSDRSIZE, 0, 0, 0x02, 0xF4};  // 756 bits
  image.push_back(XSDR);
  for (int i = 0; i < 95; ++i) image.push_back(static_cast<uint8_t>(i * 37 + 11));
  image.insert(image.end(), {XSTATE, 1, XSDRSIZE, 0, 0, 0, 64, XSDRB});
  for (int i = 0; i < 8; ++i) image.push_back(static_cast<uint8_t>(0xC3 ^ i));
  image.push_back(XSDRE);
  for (int i = 0; i < 8; ++i) image.push_back(static_cast<uint8_t>(0x5A + i));
  image.insert(image.end(), {XWAIT, 1, 1, 0, 0, 0, 41, XSIR, 7, 0x55});

  const auto reference = Play(image);
  ASSERT_EQ(reference.error, 0);
  ASSERT_EQ(reference.blocks.size(), 1U);
  // Buffers down to 5 bytes put block ends inside shifts and waits and at both nibble positions.
  // Only the last block may be shorter than the buffer.
  for (int32_t bufferBytes : {5, 6, 7, 8, 9, 13, 64, 97}) {
    SCOPED_TRACE(bufferBytes);
    const auto played = Play(image, bufferBytes);
    EXPECT_EQ(played.Stream(), reference.Stream());
    for (size_t i = 0; i + 1 < played.blocks.size(); ++i) EXPECT_EQ(played.blocks[i].size(), size_t(bufferBytes));
  }
}

TEST(XsvfShiftTest, DecodedRegistersMatchTheImage) {
  // XSDRINC: tdi 0x12FF, then twice tdi += 0x0001 with bits 8-11 taken from
  // the next data (0x5, then 0xA).
  const std::vector<uint8_t> image = {XSIR,     6,    0x2B, XSDRSIZE, 0, 0, 0, 16, XSETSDRMASKS, 0x00, 0x01, 0x0F,
                                      0x00,     XSDRINC, 0x12, 0xFF, 2, 0x05, 0x0A, XSDRSIZE, 0, 0, 0, 8, XSDRB, 0x01,
                                      XSDRC,    0x80, XSDRE, 0x03};
  // The masks are address 0x0001 and data 0x0F00. XSDRINC first shifts 0x12FF. Next it adds 1 to
  // get 0x1300 and puts 5 into bits 8-11, giving 0x1500. Then 0x1501 with A in bits 8-11 gives
  // 0x1A01.
  const auto played = Play(image);
  ASSERT_EQ(played.error, 0);
  TapDecoder decoder;
  decoder.Feed(played.Stream());
  ASSERT_EQ(decoder.InstructionValues().size(), 1U);
  EXPECT_EQ(decoder.InstructionValues()[0].bits, 6U);
  EXPECT_EQ(decoder.InstructionValues()[0].Hex(), "2B");
  std::vector<std::string> data;
  for (const auto& value : decoder.DataValues()) data.push_back(std::to_string(value.bits) + ":" + value.Hex());
  // XSDRB and XSDRC stay in Shift-DR, so the decoder sees one 24-bit value with the first data
  // byte lowest: 0x01, 0x80, 0x03 read as 038001.
  EXPECT_EQ(data, (std::vector<std::string>{"16:12FF", "16:1500", "16:1A01", "24:038001"}));
  EXPECT_EQ(decoder.State(), kTapRunTestIdle);
}

TEST(XsvfPortsTest, ProgressFollowsEveryByteReadAndNothingPastTheEnd) {
  static std::vector<uint32_t> offsets;
  offsets.clear();
  // The hook runs after each byte is taken, with xsvfDataOffset already past it. XRUNTEST's
  // missing count adds no call and, as the result shows, no error.
  xsvfReadProgress = [] { offsets.push_back(xsvfDataOffset); };
  const auto played = Play({XSTATE, 1, XRUNTEST});  // XRUNTEST's number runs off the end
  // Cleared before any assertion can end the test early, so later tests run without the hook.
  xsvfReadProgress = nullptr;
  EXPECT_EQ(played.error, 0);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace vexaport
