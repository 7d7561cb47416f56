/*
 * Converts text between UTF-16 and UTF-8. The encoder walks the UTF-16 input twice through
 * ForEachCodePoint, first summing byte counts and then writing bytes, so both passes must classify
 * each unit identically. The decoder makes a single pass, turning each bad byte into U+FFFD.
 */
#include "utf.h"

#include <cstdint>

namespace vexaport {
namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Calls emit(codePoint, byteCount) for each code point the encoder writes.
template <typename Emit>
void ForEachCodePoint(std::u16string_view text, Emit&& emit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // The bounds check keeps a trailing high surrogate from reading past the end. Example: D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      emit(cp, 4);
      // Skips the low surrogate already folded into the code point.
      ++i;
    } else if (u < 0x80) {
      emit(u, 1);
    } else if (u < 0x800) {
      emit(u, 2);
    } else {
      emit(u, 3);  // includes unpaired surrogates
    }
  }
}

}  // namespace

void AppendUtf16AsUtf8(std::string& out, std::u16string_view text) {
  std::size_t size = 0;
  ForEachCodePoint(text, [&](char32_t, int n) { size += static_cast<std::size_t>(n); });

  std::size_t at = out.size();
  out.resize(at + size);
  // Writes by index into the space resized above, so the byte count from the first pass must match
  // what this pass emits.
  auto put = [&](uint32_t byte) { out[at++] = static_cast<char>(static_cast<unsigned char>(byte)); };
  ForEachCodePoint(text, [&](char32_t cp, int n) {
    const uint32_t c = cp;
    switch (n) {
      case 1: put(c); break;
      // Example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      case 2: put(0xC0 | (c >> 6)); put(0x80 | (c & 0x3F)); break;
      case 3: put(0xE0 | (c >> 12)); put(0x80 | ((c >> 6) & 0x3F)); put(0x80 | (c & 0x3F)); break;
      default:
        put(0xF0 | (c >> 18)); put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F)); put(0x80 | (c & 0x3F));
        break;
    }
  });
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf16AsUtf8(out, text);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  // Each input byte yields at most one UTF-16 unit (four bytes give two units), so this reserve is
  // an upper bound.
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // Lead bytes 0xC0, 0xC1, 0xF5 and up, and bare continuation bytes leave len at 0 and so fail.
    if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; min = 0x10000; }
    bool ok = len != 0 && i + static_cast<std::size_t>(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      const unsigned char c = p[i + static_cast<std::size_t>(k)];
      if ((c & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    // `min` rejects overlong forms. For example, E0 80 80 decodes to 0, below 0x800.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(u'\xFFFD');
      // Advances one byte only, so the bytes after a bad lead are examined again. For example, E2
      // 41 gives U+FFFD, then 'A'.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // Example: U+1F600 minus 0x10000 is 0xF600, which splits into D800+0x3D and DC00+0x200.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<std::size_t>(len);
  }
  return out;
}

}  // namespace vexaport
