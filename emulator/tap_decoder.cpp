/*
 * Turns the packed firmware sample stream into JTAG activity: each clocked nibble advances the TAP
 * through kTapNextState, and TDI bits are collected while in Shift-DR or Shift-IR. Reaching
 * Update-DR or Update-IR latches the collected bits as a ShiftedValue. Report renders the sample
 * count, the state and the kept values as JSON, each value with its FNV-1a checksum.
 */
#include "emulator/tap_decoder.h"

#include <cstdio>

#include "firmware/jtag_tap.h"

namespace vexaport {

namespace {

constexpr uint8_t kSampleTms = 0x8;
constexpr uint8_t kSampleTdi = 0x2;
constexpr uint8_t kSampleClock = 0x1;

constexpr uint32_t kFnvOffsetBasis = 2166136261U;
constexpr uint32_t kFnvPrime = 16777619U;

// Hashes only the kept bytes, so a truncated value's checksum covers its first kMaxRecordedBits
// bits.
uint32_t Fnv1a32(const std::vector<uint8_t>& bytes) {
  uint32_t hash = kFnvOffsetBasis;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * kFnvPrime;
  return hash;
}

nlohmann::json ReportValue(const ShiftedValue& value) {
  char checksum[16];
  // Eight upper-case hex digits plus the terminator fit in the 16-byte buffer.
  std::snprintf(checksum, sizeof checksum, "%08X", value.fnv1a32);
  return {{"bits", value.bits},
          {"value", value.bytes.size() <= TapDecoder::kMaxShownBytes ? nlohmann::json(value.Hex()) : nlohmann::json()},
          {"fnv1a32", checksum},
          {"truncated", value.truncated}};
}

nlohmann::json ReportValues(const std::deque<ShiftedValue>& values) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& value : values) list.push_back(ReportValue(value));
  return list;
}

}  // namespace

std::string ShiftedValue::Hex() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

// Construction goes through Reset, so a new decoder and a reset one start identically.
TapDecoder::TapDecoder() { Reset(); }

void TapDecoder::Reset() {
  samples_ = 0;
  state_ = kTapTestLogicReset;
  shifting_.clear();
  shiftingBits_ = 0;
  instruction_.clear();
  data_.clear();
}

// For example, byte 0x9B is fed as 0x9 (TMS and clock), then 0xB (TMS, TDI and clock).
void TapDecoder::Feed(std::span<const uint8_t> stream) {
  for (uint8_t byte : stream) {
    FeedSample(static_cast<uint8_t>(byte >> 4));
    FeedSample(static_cast<uint8_t>(byte & 0xF));
  }
}

void TapDecoder::FeedSample(uint8_t sample) {
  // Nibbles without the clock bit neither count as samples nor move the TAP.
  if ((sample & kSampleClock) == 0) return;
  ++samples_;
  // On the rising edge the shift register takes TDI, then TMS moves the TAP.
  if (state_ == kTapShiftDr || state_ == kTapShiftIr) {
    // The state tested is the one before this edge's transition, so the bit clocked while leaving
    // Shift with TMS high is still recorded. Past kMaxRecordedBits, bits are counted but not
    // stored.
    if (shiftingBits_ < kMaxRecordedBits) {
      // A new byte starts every eighth bit: after 9 bits shifting_ holds two bytes, and bit 8 is
      // bit 0 of shifting_[1].
      if (shiftingBits_ % 8 == 0) shifting_.push_back(0);
      if ((sample & kSampleTdi) != 0) shifting_.back() |= static_cast<uint8_t>(1U << (shiftingBits_ % 8));
    }
    ++shiftingBits_;
  }
  state_ = kTapNextState[state_][(sample & kSampleTms) != 0 ? 1 : 0];
  switch (state_) {
    case kTapCaptureDr:
    case kTapCaptureIr:
    // Entering Capture or Test-Logic-Reset drops any half-shifted bits, so a shift abandoned that
    // way is never latched.
    case kTapTestLogicReset:
      shifting_.clear();
      shiftingBits_ = 0;
      break;
    case kTapUpdateDr:
      Latch(data_);
      break;
    case kTapUpdateIr:
      Latch(instruction_);
      break;
    default:
      break;
  }
}

void TapDecoder::Latch(std::deque<ShiftedValue>& into) {
  // An Update reached with no bits shifted records nothing.
  if (shiftingBits_ == 0) return;
  ShiftedValue value;
  value.bits = shiftingBits_;
  value.truncated = shiftingBits_ > kMaxRecordedBits;
  // Reversing puts the most significant byte first: 12 bits of 0xABC collect as {0xBC, 0x0A} and
  // are kept as {0x0A, 0xBC}, shown as "0ABC".
  value.bytes.assign(shifting_.rbegin(), shifting_.rend());
  value.fnv1a32 = Fnv1a32(value.bytes);
  into.push_back(std::move(value));
  // Only the latest kKeptValues stay; a ninth value pushes out the oldest.
  if (into.size() > kKeptValues) into.pop_front();
  shifting_.clear();
  shiftingBits_ = 0;
}

nlohmann::json TapDecoder::Report() const {
  return {{"samples", samples_},
          {"tapState", state_},
          {"tapStateName", StateName(state_)},
          {"instructions", ReportValues(instruction_)},
          {"data", ReportValues(data_)}};
}

const char* TapDecoder::StateName(uint8_t state) {
  // Any state past the table's range is named "?".
  return state < kTapStateCount ? kTapStateNames[state] : "?";
}

}  // namespace vexaport
