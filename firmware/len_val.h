// Values of the XSVF player: shift data and masks of up to 7000 bytes, most
// significant byte first. Bit 0 is the lowest bit of the last byte.
#pragma once

#include <cstdint>

namespace vexaport {

// Longest value an image may give: 7000 bytes (56000 bits). A longer one is
// refused with a data-overflow error before any of it is read.
inline constexpr int32_t kLenValMaxBytes = 7000;

struct LenVal {
  int16_t len = 0;                     // bytes in use
  uint8_t val[kLenValMaxBytes + 1]{};  // val[0] is the most significant byte
};

// The first `len` bytes as a big-endian unsigned number; 0 when len is below
// 1. Only the last four bytes count (used for 1- to 4-byte numbers).
uint32_t value(const LenVal& lv);

// Sets the count to `bytes` (0 to kLenValMaxBytes) and fills that many bytes
// from the image with readByte.
void readVal(LenVal& lv, int16_t bytes);

// result = a + b, added from the last byte with carry; result's count becomes
// a's. b is aligned at its last byte and counts as 0 where it is shorter than
// a; a carry out of the first byte is dropped. result may be a.
void addVal(LenVal& result, const LenVal& a, const LenVal& b);

// Bytes that hold `bits` bits: the ceiling of bits / 8. Callers compare it
// with kLenValMaxBytes before they narrow it to a count.
uint32_t xsvfGetAsNumBytes(uint32_t bits);

}  // namespace vexaport
