#include "emulator/tap_decoder.h"

#include <array>
#include <cstdio>

namespace vexaport {

namespace {

constexpr uint8_t kSampleTms = 0x8;
constexpr uint8_t kSampleTdi = 0x2;
constexpr uint8_t kSampleClock = 0x1;

constexpr uint8_t kTestLogicReset = 0;
constexpr uint8_t kCaptureDr = 3;
constexpr uint8_t kShiftDr = 4;
constexpr uint8_t kUpdateDr = 8;
constexpr uint8_t kCaptureIr = 10;
constexpr uint8_t kShiftIr = 11;
constexpr uint8_t kUpdateIr = 15;
constexpr uint8_t kStateCount = 16;

// The IEEE 1149.1 TAP controller: next state for TMS 0 and TMS 1.
constexpr std::array<std::array<uint8_t, 2>, kStateCount> kNextState = {{
    {1, 0},    // Test-Logic-Reset
    {1, 2},    // Run-Test/Idle
    {3, 9},    // Select-DR-Scan
    {4, 5},    // Capture-DR
    {4, 5},    // Shift-DR
    {6, 8},    // Exit1-DR
    {6, 7},    // Pause-DR
    {4, 8},    // Exit2-DR
    {1, 2},    // Update-DR
    {10, 0},   // Select-IR-Scan
    {11, 12},  // Capture-IR
    {11, 12},  // Shift-IR
    {13, 15},  // Exit1-IR
    {13, 14},  // Pause-IR
    {11, 15},  // Exit2-IR
    {1, 2},    // Update-IR
}};

constexpr std::array<const char*, kStateCount> kStateNames = {
    "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR", "Shift-DR", "Exit1-DR",
    "Pause-DR",         "Exit2-DR",      "Update-DR",      "Select-IR-Scan", "Capture-IR", "Shift-IR",
    "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR"};

constexpr uint32_t kFnvOffsetBasis = 2166136261U;
constexpr uint32_t kFnvPrime = 16777619U;

uint32_t Fnv1a32(const std::vector<uint8_t>& bytes) {
  uint32_t hash = kFnvOffsetBasis;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * kFnvPrime;
  return hash;
}

nlohmann::json ReportValue(const ShiftedValue& value) {
  char checksum[16];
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

TapDecoder::TapDecoder() { Reset(); }

void TapDecoder::Reset() {
  samples_ = 0;
  state_ = kTestLogicReset;
  shifting_.clear();
  shiftingBits_ = 0;
  instruction_.clear();
  data_.clear();
}

void TapDecoder::Feed(std::span<const uint8_t> stream) {
  for (uint8_t byte : stream) {
    FeedSample(static_cast<uint8_t>(byte >> 4));
    FeedSample(static_cast<uint8_t>(byte & 0xF));
  }
}

void TapDecoder::FeedSample(uint8_t sample) {
  if ((sample & kSampleClock) == 0) return;
  ++samples_;
  // On the rising edge the shift register takes TDI, then TMS moves the TAP.
  if (state_ == kShiftDr || state_ == kShiftIr) {
    if (shiftingBits_ < kMaxRecordedBits) {
      if (shiftingBits_ % 8 == 0) shifting_.push_back(0);
      if ((sample & kSampleTdi) != 0) shifting_.back() |= static_cast<uint8_t>(1U << (shiftingBits_ % 8));
    }
    ++shiftingBits_;
  }
  state_ = kNextState[state_][(sample & kSampleTms) != 0 ? 1 : 0];
  switch (state_) {
    case kCaptureDr:
    case kCaptureIr:
    case kTestLogicReset:
      shifting_.clear();
      shiftingBits_ = 0;
      break;
    case kUpdateDr:
      Latch(data_);
      break;
    case kUpdateIr:
      Latch(instruction_);
      break;
    default:
      break;
  }
}

void TapDecoder::Latch(std::deque<ShiftedValue>& into) {
  if (shiftingBits_ == 0) return;
  ShiftedValue value;
  value.bits = shiftingBits_;
  value.truncated = shiftingBits_ > kMaxRecordedBits;
  value.bytes.assign(shifting_.rbegin(), shifting_.rend());
  value.fnv1a32 = Fnv1a32(value.bytes);
  into.push_back(std::move(value));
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
  return state < kStateCount ? kStateNames[state] : "?";
}

}  // namespace vexaport
