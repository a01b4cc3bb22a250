/*
 * Checks the text helpers: decoding bytes in a declared charset with lossy UTF-8 as the fallback,
 * full Unicode lower-casing, white-space trimming by Unicode's own set, and conversion between
 * UTF-8 and UTF-16 that puts one U+FFFD in for each ill-formed run.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string_view>

using namespace std::literals;

namespace studvane {
namespace {

// One case: the charset name as a server sends it, the raw bytes, and the UTF-8 text they must
// decode to.
struct Declared {
  std::string_view charset;
  std::string_view bytes;
  std::string_view text;
};

// Charsets that web servers declare, by the names they use; most decode only through a table of
// their own, which a build with trimmed converter data could lack.
TEST(DecodeCharset, DecodesTheCharsetsServersDeclare) {
  const Declared cases[] = {
      {"utf-8", "caf\xC3\xA9"sv, "café"},
      {"iso-8859-1", "caf\xE9"sv, "café"},
      {"US-ASCII", "plain"sv, "plain"},
      {"UTF-16LE", "\x6F\x00\x6B\x00"sv, "ok"},
      {"windows-1252", "\x80\x20\x93\x4F\x75\xE7\x61\x94"sv, "€ “Ouça”"},
      {"ISO-8859-2", "\xA3\xF3\x64\xBC"sv, "Łódź"},
      {"ISO-8859-5", "\xBF\xE0\xD8\xD2\xD5\xE2"sv, "Привет"},
      {"ISO-8859-7", "\xC1\xE8\xDE\xED\xE1"sv, "Αθήνα"},
      {"ISO-8859-8", "\xF9\xEC\xE5\xED"sv, "שלום"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2"sv, "Привет"},
      {"windows-1254", "\xDD\x73\x74\x61\x6E\x62\x75\x6C"sv, "İstanbul"},
      {"windows-1256", "\xD3\xE1\xC7\xE3"sv, "سلام"},
      {"windows-1257", "\x52\xEE\x67\x61"sv, "Rīga"},
      {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4"sv, "Привет"},
      {"KOI8-U", "\xEB\xC9\xA7\xD7"sv, "Київ"},
      {"IBM866", "\x8F\xE0\xA8\xA2\xA5\xE2"sv, "Привет"},
      {"macintosh", "\x63\x61\x66\x8E"sv, "café"},
      {"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA"sv, "日本語"},
      {"EUC-JP", "\xC6\xFC\xCB\xDC\xB8\xEC"sv, "日本語"},
      {"ISO-2022-JP", "\x1B\x24\x42\x46\x7C\x4B\x5C\x38\x6C\x1B\x28\x42"sv, "日本語"},
      {"GBK", "\xD6\xD0\xCE\xC4"sv, "中文"},
      {"gb18030", "\xD6\xD0\xCE\xC4\x94\x39\xFC\x36"sv, "中文😀"},
      {"Big5", "\xA4\xA4\xA4\xE5"sv, "中文"},
      {"EUC-KR", "\xC7\xD1\xB1\xB9\xBE\xEE"sv, "한국어"},
  };
  for (const auto& c : cases) {
    // The charset name is streamed on failure, so a missing converter table shows at once which
    // name broke.
    EXPECT_EQ(decode_charset_lossy(c.bytes, c.charset), c.text) << c.charset;
  }
}

TEST(DecodeCharset, UnknownOrEmptyNamesAndBadBytesDecodeAsUtf8Lossy) {
  // An unknown name and an empty name both fall back to UTF-8, turning the stray byte into U+FFFD
  // rather than failing the call.
  EXPECT_EQ(decode_charset_lossy("caf\xE9", "x-no-such-charset"), "caf\uFFFD");
  EXPECT_EQ(decode_charset_lossy("caf\xE9", ""), "caf\uFFFD");
  EXPECT_EQ(decode_charset_lossy("a\xF0\x9F\x98z", "UTF-8"), "a\uFFFDz");
}

TEST(LowerCase, FullMappingWithFinalSigmaAndNoLocaleRules) {
  // Capital sigma lowers to final ς at the end of a word and to σ elsewhere, with no
  // locale-specific rule applied.
  EXPECT_EQ(to_lower_full("ΟΔΟΣ ΣΑΣ"), "οδος σας");
  EXPECT_EQ(to_lower_full("İSTANBUL"), "i̇stanbul");
  EXPECT_EQ(to_lower_full("ÀÉÎ ẞ Ǆ"), "àéî ß ǆ");
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("\u3000\u00A0 x y\t\u2029"), "x y");
  // Zero-width space is not Unicode white space, so it survives trimming at both ends.
  EXPECT_EQ(trim_white_space("\u200Bx\u200B"), "\u200Bx\u200B");
  EXPECT_TRUE(is_unicode_white_space(U'\u0085'));
  EXPECT_FALSE(is_unicode_white_space(U'\uFEFF'));
}

TEST(Utf8, EachMaximalIllFormedSubpartIsOneReplacement) {
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98z\xC0\xAF"), "a\uFFFDz\uFFFD\uFFFD");
  EXPECT_EQ(utf16le_to_utf8_lossy({0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8, 0x41, 0x00, 0x42}), "😀\uFFFDA");
}

TEST(Utf16, BothWaysWithReplacements) {
  EXPECT_EQ(utf8_to_utf16("C:\\Jeux\\Ä😀"), u"C:\\Jeux\\Ä😀");
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98z"), u"a\uFFFDz");
  // The embedded NUL is kept, so both sides pass their length explicitly.
  EXPECT_EQ(utf8_to_utf16(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
  const char16_t lone[] = {u'x', 0xDC00, 0xD83D, 0xDE00, 0xD800};
  // Each unpaired surrogate becomes one U+FFFD, while the valid pair between them decodes whole.
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string_view(lone, 5)), "x\uFFFD😀\uFFFD");
}

}  // namespace
}  // namespace studvane
