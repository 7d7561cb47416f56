// Text conversion between the programs' UTF-16 and the wire's UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vexaport {

// Encodes UTF-16 as UTF-8. Units below 0x80 take one byte, below 0x800 two,
// others three; a high surrogate followed by a low surrogate becomes one
// four-byte sequence of the combined code point, and an unpaired surrogate
// (high or low) is written as the three-byte form of its own unit. The bytes
// are counted first, so the result is allocated exactly once at its size.
std::string Utf16ToUtf8(std::u16string_view text);
// The same encoding appended to `out`, which grows once by the byte count.
void AppendUtf16AsUtf8(std::string& out, std::u16string_view text);

// Decodes UTF-8 leniently: every byte that does not start a valid sequence
// (bad lead byte, truncated or overlong sequence, encoded surrogate, code
// point above U+10FFFF) becomes U+FFFD and decoding goes on with the next
// byte. Never fails.
std::u16string Utf8ToUtf16(std::string_view bytes);

}  // namespace vexaport
