/*
 * Tests how download links are hidden: a key-cycling xor, lenient base64 decoding, and
 * encipher_link with decipher_link, which invert each other for every length tried.
 * lookup_download_url finds a name in the Settings table and deciphers its text with that
 * Settings' own key. The compiled table and the encipher-link program are checked against these
 * same functions.
 */
#include "core/download_links.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>

#include "core/settings.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

// Settings holding only a link table and its key; every other member keeps its default.
Settings table_settings(std::vector<std::pair<std::string, std::string>> pairs, std::string key = "k3y") {
  Settings s;
  s.link_key = std::move(key);
  s.download_links = std::move(pairs);
  return s;
}

// Byte i is combined with key[(offset + i) % key size], so zero bytes reveal the key. With key abc
// and offset 5 the three bytes take c, a, b. Applying it twice with the same key and offset
// restores the input.
TEST(XorWithKey, CombinesEachByteWithTheKeyFromTheOffset) {
  EXPECT_EQ(xor_with_key("", "ab", 0), "");
  EXPECT_EQ(xor_with_key(std::string("\0\0\0", 3), "ab", 0), "aba");
  EXPECT_EQ(xor_with_key(std::string("\0\0\0", 3), "ab", 1), "bab");
  EXPECT_EQ(xor_with_key(std::string("\0\0\0", 3), "abc", 5), "cab");
  const std::string text = "https://example.test/\xff\x80";
  EXPECT_EQ(xor_with_key(xor_with_key(text, k_link_key, 7), k_link_key, 7), text);
}

// Decoding never fails: padding and foreign characters are skipped wherever they stand, and only
// whole bytes are kept, so QR gives the same one byte as QQ==.
TEST(Base64, LenientDecoding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"====", ""},
      {"Q", ""},  // a final lone character gives nothing
      {"QQ==", "A"},
      {"QR", "A"},  // bits beyond the last whole byte are dropped
      {"QUI", "AB"},
      {"QUJD", "ABC"},
      {"QUJDR", "ABC"},
      {"Q=U=J=D", "ABC"},   // "=" anywhere
      {"Q U\nJ*D", "ABC"},  // characters outside the alphabet are skipped
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(base64_decode_lenient(text), bytes) << text;
}

// The output is padded base64 whose padding follows the link's length: a 1-character link ends in
// == and a 2-character link in a single =.
TEST(Base64, EncipheringIsInvertedForEveryLength) {
  std::string link;
  for (int n = 0; n < 100; ++n) {
    const std::string text = encipher_link(link, k_link_key);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(text.ends_with("=="), n % 3 == 1) << n;
    EXPECT_EQ(text.ends_with("=") && !text.ends_with("=="), n % 3 == 2) << n;
    EXPECT_EQ(decipher_link(text, k_link_key), link) << n;
    link += static_cast<char>('a' + n % 26);
  }
}

// Names are compared exactly, and a repeated name gives its later entry. An empty or padding-only
// text yields an empty link rather than none, and bytes that are not valid UTF-8 come back as
// replacement characters.
TEST(LookupDownloadUrl, MatchesNamesExactly) {
  const auto settings = table_settings({{"Boots", encipher_link("https://a.test/1", "k3y")},
                                        {"Twice", encipher_link("https://a.test/first", "k3y")},
                                        {"Empty", ""},
                                        {"Pads", "===="},
                                        {"Twice", encipher_link("https://a.test/second", "k3y")},
                                        {"Broken", encipher_link("\xff\xfeok", "k3y")}});
  EXPECT_EQ(lookup_download_url(settings, "Boots"), "https://a.test/1");
  EXPECT_EQ(lookup_download_url(settings, "boots"), std::nullopt);
  EXPECT_EQ(lookup_download_url(settings, "Boots "), std::nullopt);
  EXPECT_EQ(lookup_download_url(settings, "Missing"), std::nullopt);
  EXPECT_EQ(lookup_download_url(settings, "Twice"), "https://a.test/second");
  EXPECT_EQ(lookup_download_url(settings, "Empty"), "");
  EXPECT_EQ(lookup_download_url(settings, "Pads"), "");
  EXPECT_EQ(lookup_download_url(settings, "Broken"), "\xEF\xBF\xBD\xEF\xBF\xBDok");
  EXPECT_EQ(lookup_download_url(table_settings({}), "Boots"), std::nullopt);
}

// Deciphering uses the link_key of the settings passed in, not k_link_key.
TEST(LookupDownloadUrl, UsesTheKeyOfTheSettings) {
  const auto settings = table_settings({{"Boots", encipher_link("https://a.test/1", "other key")}}, "other key");
  EXPECT_EQ(lookup_download_url(settings, "Boots"), "https://a.test/1");
}

// Each built-in entry must decipher to a share link of the file host and encipher back to the very
// same text.
TEST(CompiledTable, HoldsTenShareLinksOfTheFileHost) {
  const Settings settings = compiled_settings();
  ASSERT_EQ(settings.link_key.size(), 33u);
  ASSERT_EQ(settings.download_links.size(), 10u);
  const RE2 share_link("https://www\\.mediafire\\.com/file/[a-z0-9]{15}/[^/]+/file");
  std::set<std::string> names;
  for (const auto& [name, text] : settings.download_links) {
    names.insert(name);
    EXPECT_EQ(text.size(), 144u) << name;
    const auto link = lookup_download_url(settings, name);
    ASSERT_TRUE(link) << name;
    EXPECT_TRUE(RE2::FullMatch(*link, share_link)) << *link;
    EXPECT_EQ(encipher_link(*link, settings.link_key), text) << name;
  }
  EXPECT_EQ(names.size(), 10u);
  EXPECT_TRUE(names.contains("Free Collection"));
  EXPECT_TRUE(names.contains("Mixed Collection"));
  EXPECT_TRUE(names.contains("Mixed Collection 2"));
}

// With one argument the program uses k_link_key, with a second it uses that key; it prints the
// text plus a newline, and with no argument it exits with code 2.
TEST(EncipherLinkTool, MakesATableTextForTheLink) {
  const auto tool = support::build_programs_folder() / "encipher-link";
  const std::string link = "https://www.mediafire.com/file/abcdefghij12345/boots.zip/file";
  const auto with_default_key = support::run_program(tool, {link});
  ASSERT_EQ(with_default_key.exit_code, 0) << with_default_key.err;
  EXPECT_EQ(with_default_key.out, encipher_link(link, k_link_key) + "\n");

  const auto with_key = support::run_program(tool, {link, "another key"});
  ASSERT_EQ(with_key.exit_code, 0);
  ASSERT_TRUE(with_key.out.ends_with("\n"));
  EXPECT_EQ(decipher_link(with_key.out.substr(0, with_key.out.size() - 1), "another key"), link);

  EXPECT_EQ(support::run_program(tool, {}).exit_code, 2);
}

}  // namespace
}  // namespace studvane
