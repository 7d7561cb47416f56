// Small text helpers for reading and writing the server's blocks on the
// client side: case-blind keyword comparison and decimal numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexaport {

// True when `text` equals `keyword` with ASCII letters compared without
// regard to case; whole, nothing trimmed.
bool EqualsIgnoringCase(std::u16string_view text, std::u16string_view keyword);
bool EqualsIgnoringCase(std::u16string_view text, std::string_view asciiKeyword);

// Reads an optional minus sign and the decimal digits that follow it; reading
// stops at the first other character. No digits reads as 0; a number beyond
// the 32-bit range reads as the nearest end of that range.
int32_t ParseSignedDecimal(std::u16string_view text);

// An ASCII keyword as UTF-16.
std::u16string AsciiToUtf16(std::string_view ascii);

// A number in decimal, with a minus sign when negative.
std::u16string DecimalText(int32_t value);

}  // namespace vexaport
