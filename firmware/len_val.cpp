/*
 * Reads and combines XSVF length-value fields byte by byte, in the big-endian layout that LenVal
 * keeps.
 */
#include "firmware/len_val.h"

#include "firmware/xsvf_ports.h"

namespace vexaport {

uint32_t value(const LenVal& lv) {
  uint32_t number = 0;
  for (int32_t i = 0; i < lv.len; ++i) number = number << 8 | lv.val[i];
  return number;
}

void readVal(LenVal& lv, int16_t bytes) {
  lv.len = bytes;
  for (int32_t i = 0; i < bytes; ++i) readByte(lv.val[i]);
}

void addVal(LenVal& result, const LenVal& a, const LenVal& b) {
  uint32_t carry = 0;
  // For example, a = 01 FF and b = 01: FF+01 = 100 gives byte 00 with carry 1, then 01+0+1 = 02,
  // so the result is 02 00.
  for (int32_t fromEnd = 1; fromEnd <= a.len; ++fromEnd) {
    const uint32_t addend = fromEnd <= b.len ? b.val[b.len - fromEnd] : 0U;
    const uint32_t sum = a.val[a.len - fromEnd] + addend + carry;
    result.val[a.len - fromEnd] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  result.len = a.len;
}

// For example, 9 bits take 2 bytes, and 16 bits also take 2.
uint32_t xsvfGetAsNumBytes(uint32_t bits) { return bits / 8 + (bits % 8 != 0 ? 1U : 0U); }

}  // namespace vexaport
