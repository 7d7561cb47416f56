/*
 * Compares keywords with ASCII letters folded to upper case, reads a signed decimal number and
 * clamps it to the 32-bit range, and widens ASCII text and numbers to UTF-16. The ASCII overload
 * of the comparison converts its keyword first and then uses the UTF-16 one.
 */
#include "client/core/wire_text.h"

#include <limits>

namespace vexaport {
namespace {

// Only a to z are folded; every other character, accented letters included, compares as it stands.
char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c; }

}  // namespace

bool EqualsIgnoringCase(std::u16string_view text, std::u16string_view keyword) {
  // Texts of different lengths never match, and the check lets the loop index both views with the
  // same i.
  if (text.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (FoldAscii(text[i]) != FoldAscii(keyword[i])) return false;
  }
  return true;
}

bool EqualsIgnoringCase(std::u16string_view text, std::string_view asciiKeyword) {
  return EqualsIgnoringCase(text, AsciiToUtf16(asciiKeyword));
}

int32_t ParseSignedDecimal(std::u16string_view text) {
  std::size_t i = 0;
  // An empty text or a lone "-" reads no digits and gives 0.
  const bool negative = !text.empty() && text[0] == u'-';
  if (negative) ++i;
  // Accumulate the magnitude one past the int32 range at most, then clamp.
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - u'0');
    // With "-2147483648" the magnitude reaches kLimit exactly and negates to the int32 minimum.
    // With "-99999999999" it stops growing at kLimit and also reads as the minimum, while
    // "99999999999" is cut to the maximum by the check below.
    if (magnitude > kLimit) magnitude = kLimit;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

std::u16string AsciiToUtf16(std::string_view ascii) {
  std::u16string out;
  out.reserve(ascii.size());
  // Each byte is widened through unsigned char, so bytes above 127 become U+0080 to U+00FF and are
  // not sign-extended.
  for (char c : ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

std::u16string DecimalText(int32_t value) { return AsciiToUtf16(std::to_string(value)); }

}  // namespace vexaport
