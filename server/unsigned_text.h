// Reading numbers the way the server always has: as the C library's
// wide string-to-unsigned-long conversion in base 10 with a 32-bit result.
#pragma once

#include <cstdint>
#include <cwctype>
#include <string_view>

namespace vexaport {

// Leading white space skipped, an optional sign, digits up to the first
// other character; 0 without digits, all ones on overflow; a minus sign
// negates modulo 2^32 (so "-1" is all ones).
inline uint32_t ReadUnsigned(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  const std::size_t firstDigit = i;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    if (!overflow) value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (value > 0xFFFFFFFFull) overflow = true;
  }
  if (i == firstDigit) return 0;
  if (overflow) return 0xFFFFFFFFu;
  const auto v = static_cast<uint32_t>(value);
  return negative ? 0u - v : v;
}

}  // namespace vexaport
