#include "emulator/tap_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/firmware/xsvf_test_support.h"

namespace vexaport {
namespace {

using testing::Pack;

std::vector<std::string> Values(const std::deque<ShiftedValue>& values) {
  std::vector<std::string> out;
  for (const auto& value : values) out.push_back(std::to_string(value.bits) + ":" + value.Hex());
  return out;
}

TEST(TapDecoderTest, DecodesInstructionAndDataShifts) {
  TapDecoder decoder;
  // Reset; IR 0xA (4 bits, last with TMS 1) to Run-Test/Idle; DR of 12 bits
  // 0xABC with a pause in the middle (Exit1, Pause, Exit2, back to Shift).
  decoder.Feed(Pack("999999 19911 131B B3"));
  decoder.Feed(Pack("1911 113333 9 1 1 9 1 3131B B3"));
  EXPECT_EQ(Values(decoder.InstructionValues()), std::vector<std::string>{"4:0A"});
  EXPECT_EQ(Values(decoder.DataValues()), std::vector<std::string>{"12:0ABC"});
  EXPECT_EQ(decoder.State(), 1);
  EXPECT_EQ(decoder.Samples(), 17U + 22U);
}

TEST(TapDecoderTest, SkipsClocklessNibblesAndLatchesOnlyShiftedBits) {
  TapDecoder decoder;
  // 0x10 ends an odd stream: its low nibble is no clock.
  decoder.Feed(std::vector<uint8_t>{0x99, 0x99, 0x99, 0x10});
  EXPECT_EQ(decoder.Samples(), 7U);
  EXPECT_EQ(decoder.State(), 1);
  // Capture straight to Exit1 and Update: no bits, nothing latched.
  decoder.Feed(Pack("91 99 1"));
  EXPECT_TRUE(decoder.DataValues().empty());
  EXPECT_EQ(decoder.State(), 1);
  // A reset from Select-IR-Scan after a capture leaves nothing behind.
  decoder.Feed(Pack("99 99"));
  EXPECT_EQ(decoder.State(), 0);
  EXPECT_TRUE(decoder.InstructionValues().empty());
}

TEST(TapDecoderTest, KeepsTheLastValuesAndDescribesThem) {
  TapDecoder decoder;
  decoder.Feed(Pack("999999 1"));
  // Ten one-bit DR values 0, 1, 0, 1, ...: the last eight are kept.
  for (int i = 0; i < 10; ++i) decoder.Feed(Pack(i % 2 == 0 ? "911 9 91" : "911 B B3"));
  ASSERT_EQ(decoder.DataValues().size(), TapDecoder::kKeptValues);
  EXPECT_EQ(decoder.DataValues().front().Hex(), "00");
  EXPECT_EQ(decoder.DataValues().back().Hex(), "01");
  const nlohmann::json report = decoder.Report();
  EXPECT_EQ(report["samples"], decoder.Samples());
  EXPECT_EQ(report["tapState"], 1);
  EXPECT_EQ(report["tapStateName"], "Run-Test/Idle");
  EXPECT_TRUE(report["instructions"].empty());
  ASSERT_EQ(report["data"].size(), TapDecoder::kKeptValues);
  // FNV-1a 32 of the one byte 0x01.
  EXPECT_EQ(report["data"].back(),
            (nlohmann::json{{"bits", 1}, {"value", "01"}, {"fnv1a32", "040C5B8C"}, {"truncated", false}}));
}

TEST(TapDecoderTest, LongValueShowsChecksumAndIsMarkedWhenTruncated) {
  TapDecoder decoder;
  decoder.Feed(Pack("999999 1911"));
  const uint64_t bits = TapDecoder::kMaxRecordedBits + 3;
  for (uint64_t i = 0; i + 1 < bits; ++i) decoder.FeedSample(0x3);
  decoder.Feed(Pack("BB3"));
  ASSERT_EQ(decoder.DataValues().size(), 1U);
  const auto& value = decoder.DataValues()[0];
  EXPECT_EQ(value.bits, bits);
  EXPECT_TRUE(value.truncated);
  EXPECT_EQ(value.bytes.size(), TapDecoder::kMaxRecordedBits / 8);
  const nlohmann::json reported = decoder.Report()["data"][0];
  EXPECT_EQ(reported["bits"], bits);
  EXPECT_TRUE(reported["value"].is_null());
  EXPECT_EQ(reported["truncated"], true);
}

}  // namespace
}  // namespace vexaport
