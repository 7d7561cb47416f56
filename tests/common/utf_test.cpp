/*
 * Table-driven checks of UTF-16 to UTF-8 conversion and back, each case pairing an input with its
 * exact expected output and naming itself in the failure message.
 */
#include "common/utf.h"

#include <gtest/gtest.h>

namespace vexaport {
namespace {

struct EncodeCase {
  const char* name;
  std::u16string text;
  std::string bytes;
};

TEST(Utf16ToUtf8, EncodesEachFormExactly) {
  // Unpaired surrogates, including one that ends the input, still produce output bytes rather than
  // being dropped or causing a failure.
  const EncodeCase cases[] = {
      {"ascii", u"Camera 1", "Camera 1"},
      {"two bytes", u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},
      {"three bytes", u"\u0800\u20AC\uFFFD", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBD"},
      {"surrogate pair", u"\U0001F3A5", "\xF0\x9F\x8E\xA5"},
      {"unpaired high", std::u16string{u'a', char16_t(0xD83C), u'b'}, "a\xED\xA0\xBC" "b"},
      {"unpaired low", std::u16string{char16_t(0xDFA5), u'x'}, "\xED\xBE\xA5x"},
      {"high at the end", std::u16string{u'x', char16_t(0xD800)}, "x\xED\xA0\x80"},
      {"empty", u"", ""},
  };
  for (const auto& c : cases) {
    const std::string out = Utf16ToUtf8(c.text);
    EXPECT_EQ(out, c.bytes) << c.name;
  }
}

// Each malformed sequence becomes one or more U+FFFD instead of stopping the decode. The
// embedded-zero case builds both strings with explicit lengths, so the zero is part of the input
// and must survive.
TEST(Utf8ToUtf16, DecodesValidTextAndReplacesBadSequences) {
  const struct {
    const char* name;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"round trip", "Caf\xC3\xA9 \xF0\x9F\x8E\xA5", u"Caf\u00E9 \U0001F3A5"},
      {"lone continuation", "a\x80" "b", u"a\uFFFDb"},
      {"truncated sequence", "\xE2\x82", u"\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"embedded zero kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  // Decoding returns the UTF-16 string directly, so each case compares the whole result at once.
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text) << c.name;
}

}  // namespace
}  // namespace vexaport
