// Decodes the firmware sample stream that the router receives: runs a JTAG
// TAP state machine on the clocked samples and keeps the instruction and
// data register values shifted, so a firmware run can be checked from the
// router's side.
//
// Each stream byte holds two 4-bit samples, the earlier in the high nibble:
// bit 3 = TMS, bit 1 = TDI, bit 0 = the clock. A nibble without the clock bit
// (the zero padding after an odd last sample) is no clock edge and is
// skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexaport {

// One value shifted into the instruction or data register, latched when the
// TAP passed through Update-IR or Update-DR.
struct ShiftedValue {
  uint64_t bits = 0;            // bits shifted, all of them
  std::vector<uint8_t> bytes;   // the value, most significant byte first; at
                                // most kMaxRecordedBits bits of it
  bool truncated = false;       // more than kMaxRecordedBits bits were shifted
  uint32_t fnv1a32 = 0;         // FNV-1a 32 of `bytes`

  // The value in upper-case hex, two digits a byte.
  std::string Hex() const;
};

class TapDecoder {
 public:
  // Register values kept of each kind: the most recent ones.
  static constexpr size_t kKeptValues = 8;
  // Bits of one value kept for its bytes and checksum (1 MiB): a longer
  // shift is counted in full but recorded from its first bits only.
  static constexpr uint64_t kMaxRecordedBits = uint64_t{8} << 20;
  // Values longer than this many bytes show only their checksum in Report.
  static constexpr size_t kMaxShownBytes = 64;

  TapDecoder();

  // Back to power-up: Test-Logic-Reset, no samples, no values.
  void Reset();

  // Decodes packed stream bytes, high nibble first.
  void Feed(std::span<const uint8_t> stream);

  // Decodes one 4-bit sample.
  void FeedSample(uint8_t sample);

  // Clocked samples decoded since the last Reset.
  uint64_t Samples() const { return samples_; }
  // Current TAP state, numbered 0 (Test-Logic-Reset) to 15 (Update-IR).
  uint8_t State() const { return state_; }
  // The last kKeptValues values of each register, oldest first.
  const std::deque<ShiftedValue>& InstructionValues() const { return instruction_; }
  const std::deque<ShiftedValue>& DataValues() const { return data_; }

  // The decoder for the emulator's state report:
  //   {"samples": n, "tapState": 1, "tapStateName": "Run-Test/Idle",
  //    "instructions": [value...], "data": [value...]}
  // each value {"bits": n, "value": "0ABC", "fnv1a32": "1234ABCD",
  // "truncated": false}, oldest first; "value" is null for a value longer
  // than kMaxShownBytes.
  nlohmann::json Report() const;

  // Name of a TAP state ("Run-Test/Idle", "Shift-DR", ...).
  static const char* StateName(uint8_t state);

 private:
  void Latch(std::deque<ShiftedValue>& into);

  uint64_t samples_ = 0;
  uint8_t state_ = 0;
  // The value being shifted, least significant bit first: bit i of the
  // value is bit (i % 8) of shifting_[i / 8].
  std::vector<uint8_t> shifting_;
  uint64_t shiftingBits_ = 0;
  std::deque<ShiftedValue> instruction_;
  std::deque<ShiftedValue> data_;
};

}  // namespace vexaport
