/*
 * Tests extract_direct_download_url by giving it page text and a share link, then checking both
 * the returned link or error and the exact text it prints to standard output. Each test goes
 * through extract, which wraps the call in gtest's stdout capture. Each test also uses lines,
 * which builds the expected output from the length header plus any further lines. Cases cover each
 * link pattern in its order of preference, links built when no pattern matches, the sample printed
 * when nothing is found, a pattern that fails to compile, and saved real pages.
 */
#include "core/file_host_extraction.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace studvane {
namespace {

// Default settings with the site domain and the plain download host; the patterns look for links
// on these names and the built-link fallbacks use the download host.
Settings file_host_settings() {
  Settings s;
  s.file_host_domain = "mediafire.com";
  s.file_host_download_host = "download.mediafire.com";
  return s;
}

// Pairs the extractor's result, a link or an error message, with everything it wrote to standard
// output during the call.
struct Extracted {
  std::expected<std::string, std::string> result;
  std::string out;
};

// Capture starts just before the call and is read right after it, so the captured text belongs to
// this call alone.
Extracted extract(std::string_view page, std::string_view share_link, const Settings& settings = file_host_settings()) {
  ::testing::internal::CaptureStdout();
  auto result = extract_direct_download_url(page, share_link, settings);
  return {std::move(result), ::testing::internal::GetCapturedStdout()};
}

// Every call in these tests is expected to print a header with the page's byte count first, then
// each given line with its own newline; a 10-byte page and one line L give the header ending
// '(length: 10 chars)', then L and a newline.
std::string lines(std::string_view page, const std::vector<std::string>& rest) {
  std::string out = fmt::format("[MediaFire] Extracting download URL from HTML (length: {} chars)\n", page.size());
  for (const auto& line : rest) {
    out += line;
    out += '\n';
  }
  return out;
}

// Share link with id abc123xyz and name boot.bundle, from which the first fallback case builds
// download host/abc123xyz/boot.bundle/boot.bundle.
constexpr std::string_view k_share = "https://www.mediafire.com/file/abc123xyz/boot.bundle/file";

struct PatternCase {
  std::string_view name;
  std::string page;
  std::string link;
  std::string_view method;
};

// Each page is built so only the intended pattern yields a link. The second case shows that a
// first labelled anchor pointing off the domain makes the aria-label pattern give up without
// trying the later labelled anchor. The eighth shows that links lacking the download host fall
// through to the catch-all pattern. The ninth shows that &amp; comes back undecoded.
TEST(FileHostExtraction, EachLinkPatternInItsTurn) {
  const PatternCase cases[] = {
      {"aria-label anchor",
       "<a class=\"input popsok\" aria-label = 'Download  file' id=x "
       "href=\"https://download9.mediafire.com/t/k/a.bundle\">",
       "https://download9.mediafire.com/t/k/a.bundle", "aria-label method"},
      {"first labelled anchor off the service gives pattern 1 up",
       "<a aria-label=\"Download file\" href=\"https://elsewhere.example/a.bundle\">x</a>"
       "<a aria-label=\"Download file\" href=\"https://www.mediafire.com/late.bundle\">y</a>"
       "<a class=\"btn download-now\" href=\"https://www.mediafire.com/btn.bundle\">z</a>",
       "https://www.mediafire.com/btn.bundle", "button class method"},
      {"kNO variable", "<script>var  kNO = \"https://download.mediafire.com/k/n.bundle\";</script>",
       "https://download.mediafire.com/k/n.bundle", "kNO variable"},
      {"JSON member", "{\"downloadUrl\" : 'https://www.mediafire.com/j/s.bundle'}",
       "https://www.mediafire.com/j/s.bundle", "JSON pattern"},
      {"href on the download host", "<link href=\"https://download.mediafire.com/h/r.bundle\">",
       "https://download.mediafire.com/h/r.bundle", "href pattern"},
      {"data attribute", "<div data-downloadurl='https://download.mediafire.com/d/a.bundle'></div>",
       "https://download.mediafire.com/d/a.bundle", "data attribute"},
      {"direct link in text, ended by white space", "go to https://download.mediafire.com/x/y.bundle\tnow",
       "https://download.mediafire.com/x/y.bundle", "direct pattern"},
      {"domain-only links pass over patterns 5 and 6",
       "<link href=\"https://www.mediafire.com/download/file/mediafire-pack.bundle\">"
       "<i data-downloadurl=\"http://m.mediafire.com/download/mediafire\">",
       "https://www.mediafire.com/download/file/mediafire-pack.bundle", "any mediafire pattern"},
      {"character references are kept",
       "<a aria-label=\"Download file\" href=\"https://download.mediafire.com/a?x=1&amp;y=2\">",
       "https://download.mediafire.com/a?x=1&amp;y=2", "aria-label method"},
      {"the aria-label link may end a line",
       "<a\naria-label=\"Download\nfile\"\nhref=\"https://www.mediafire.com/nl\"\n>", "https://www.mediafire.com/nl",
       "aria-label method"},
  };
  // Each case expects exactly the header and one 'Found URL' line, so any extra printing by
  // earlier patterns fails the test.
  for (const auto& c : cases) {
    const auto got = extract(c.page, k_share);
    ASSERT_TRUE(got.result) << c.name << ": " << got.result.error();
    EXPECT_EQ(*got.result, c.link) << c.name;
    EXPECT_EQ(got.out, lines(c.page, {fmt::format("[MediaFire] Found URL via {}: {}", c.method, c.link)})) << c.name;
  }
}

TEST(FileHostExtraction, UnicodeWhiteSpaceCountsAsSpace) {
  // kNO is separated from 'var' and '=' by multi-byte characters rather than ASCII spaces, so this
  // passes only if the kNO pattern's white space matches them.
  const std::string page = "<script>var\xC2\xA0kNO\xE3\x80\x80=\"https://www.mediafire.com/u/w.bundle\"</script>";
  const auto got = extract(page, k_share);
  ASSERT_TRUE(got.result) << got.result.error();
  EXPECT_EQ(*got.result, "https://www.mediafire.com/u/w.bundle");
}

struct FallbackCase {
  std::string_view name;
  std::string page;
  std::string share;
  std::string link;
  std::string_view line;
};

// Built links take the form download host/id/name/name. The id comes from the share link when it
// has one, otherwise from a /file/ path in the page; a share link with a dot replaced gives no id.
// With the share link's id, the name comes from the share link, else the page title or h1
// (trimmed), else the default. With an id from the page, the share link's name is unused. Example:
// /file/abCD12 gives id ab, since the id stops at a capital.
TEST(FileHostExtraction, BuiltLinkFallbacks) {
  const FallbackCase cases[] = {
      {"id and name from the share link", "<title>other.zip</title>", std::string(k_share),
       "https://download.mediafire.com/abc123xyz/boot.bundle/boot.bundle",
       "[MediaFire] Constructed direct URL from original URL: {}"},
      {"name followed by one more part and a query", "",
       "https://www.mediafire.com/file/k9/my%20boot.bundle/file?dkey=1",
       "https://download.mediafire.com/k9/my%20boot.bundle/my%20boot.bundle",
       "[MediaFire] Constructed direct URL from original URL: {}"},
      {"id stops before a capital; name from the page title, trimmed", "<title>   kit.bundle  - host</title>",
       "https://www.mediafire.com/file/abCD12", "https://download.mediafire.com/ab/kit.bundle/kit.bundle",
       "[MediaFire] Constructed direct URL from file ID: {}"},
      {"name from an h1", "<h1 class=\"name\">Pack v2.rar</h1>", "https://www.mediafire.com/file/zz9/",
       "https://download.mediafire.com/zz9/Pack v2.rar/Pack v2.rar",
       "[MediaFire] Constructed direct URL from file ID: {}"},
      {"default name", "<p>nothing here</p>", "https://www.mediafire.com/file/q1w2",
       "https://download.mediafire.com/q1w2/art-characters-shared-player_assets_all.bundle/"
       "art-characters-shared-player_assets_all.bundle",
       "[MediaFire] Constructed direct URL with default filename: {}"},
      {"id from the page when the share link has none (capital first)",
       "see www.mediafire.com/file/pageid7/x <title>seen.7z</title>",
       "https://www.mediafire.com/file/Xyz/named.bundle/file", "https://download.mediafire.com/pageid7/seen.7z/seen.7z",
       "[MediaFire] Constructed direct URL from file ID: {}"},
      {"id from the page, no name: default, the share link's name unused", "mediafire.com/file/p4",
       "https://www.mediafire.com/?p4",
       "https://download.mediafire.com/p4/art-characters-shared-player_assets_all.bundle/"
       "art-characters-shared-player_assets_all.bundle",
       "[MediaFire] Constructed direct URL with default filename: {}"},
      {"the domain's dots are dots", "www.mediafire.com/file/ok1", "https://www.mediafireXcom/file/nope",
       "https://download.mediafire.com/ok1/art-characters-shared-player_assets_all.bundle/"
       "art-characters-shared-player_assets_all.bundle",
       "[MediaFire] Constructed direct URL with default filename: {}"},
  };
  for (const auto& c : cases) {
    const auto got = extract(c.page, c.share);
    ASSERT_TRUE(got.result) << c.name << ": " << got.result.error();
    EXPECT_EQ(*got.result, c.link) << c.name;
    // fmt::runtime is needed because the format string comes from the case at run time, not a
    // compile-time literal.
    EXPECT_EQ(got.out, lines(c.page, {fmt::format(fmt::runtime(c.line), c.link)})) << c.name;
  }
}

TEST(FileHostExtraction, NothingFoundWritesTheSample) {
  const std::string long_page = "<html>" + std::string(990, 'a') + "</html>";  // 1,003 bytes
  const std::string exact_page(1000, 'b');
  // A two-byte character across the 1,000-byte boundary is left out whole.
  const std::string cut_page = std::string(999, 'c') + "\xC3\xA9" + "tail";
  // The exact 1000-byte page is printed whole with no '...'; the 1003-byte page is cut to 1000
  // bytes plus '...'; the third sample stops at 999 bytes.
  const std::pair<std::string, std::string> cases[] = {
      {exact_page, exact_page},
      {long_page, long_page.substr(0, 1000) + "..."},
      {cut_page, std::string(999, 'c') + "..."},
  };
  for (const auto& [page, sample] : cases) {
    // The page holds no link or /file/ path and a folder share link has no /file/ id, so no link
    // can be found or built and the call fails.
    const auto got = extract(page, "https://www.mediafire.com/folder/abc");
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), "Could not find MediaFire direct download URL in HTML");
    EXPECT_EQ(got.out, lines(page, {"[MediaFire] HTML sample (first 1000 chars): " + sample}));
  }
}

TEST(FileHostExtraction, PatternThatCannotCompileEndsTheExtraction) {
  Settings settings = file_host_settings();
  settings.file_host_download_host = "download\xFF";  // not UTF-8: the direct pattern cannot compile
  const std::string page = "<link href=\"https://www.mediafire.com/download/q/z.bundle\">";
  const auto got = extract(page, k_share, settings);
  ASSERT_FALSE(got.result);
  EXPECT_TRUE(got.result.error().starts_with("Regex error: ")) << got.result.error();
  // Only the header is printed, even though the page holds a domain link the catch-all pattern
  // would match, so a failed compile stops the run before later patterns.
  EXPECT_EQ(got.out, lines(page, {}));
}

TEST(FileHostExtraction, RealWorldPages) {
  // STUDVANE_SOURCE_DIR must be defined at build time so the saved pages are read from the source
  // tree.
  const auto folder = std::filesystem::path(STUDVANE_SOURCE_DIR) / "tests/fixtures/realworld/mediafire";

  const std::string button = support::read_file(folder / "download-button-user-provided-excerpt.html");
  const std::string button_link =
      "https://download2329.mediafire.com/i8tsblcccfbgbC5lzna450bW0Ryoadrg8fnoIevIzX-l-svO6AGFYGOK0R9Pm-k_WIt4_"
      "htwmQ0-FsLaibFvTA5aPuO0Jd0R3WRYNFMK6b5oAiNqByISeY4NljCPAX2doqOT8EBNIKGAbuym22KLNhSxoJjEWd4-tLml6chzc3K6UC4/"
      "hwn2zp6raz1j7n9/%5BSW%23%23TB0X%5D+Nyangsarang+%28%EB%83%A5%EC%82%AC%EB%9E%91%29+-+SWTB+Vol.61+Miyao+Debut.rar";
  // The share link carries only the id, yet the aria-label anchor wins and its percent escapes
  // come back exactly as in the page.
  const auto from_button = extract(button, "https://www.mediafire.com/file/hwn2zp6raz1j7n9/file");
  ASSERT_TRUE(from_button.result) << from_button.result.error();
  EXPECT_EQ(*from_button.result, button_link);
  EXPECT_EQ(from_button.out, lines(button, {"[MediaFire] Found URL via aria-label method: " + button_link}));

  // The real direct link sits on a numbered download host, so only the built link is found.
  const std::string sample = support::read_file(folder / "direct-link-sample-result.txt");
  const auto from_sample = extract(sample, "https://www.mediafire.com/file/2i79lqfyntphq4m/BAT.apk/file");
  ASSERT_TRUE(from_sample.result) << from_sample.result.error();
  EXPECT_EQ(*from_sample.result, "https://download.mediafire.com/2i79lqfyntphq4m/BAT.apk/BAT.apk");

  // Setting the download host to the numbered host lets the direct pattern match the real link in
  // the sample; the result is checked only by its start and its id/name ending.
  Settings numbered = file_host_settings();
  numbered.file_host_download_host = "download2284.mediafire.com";
  const auto on_numbered = extract(sample, "https://www.mediafire.com/file/2i79lqfyntphq4m/BAT.apk/file", numbered);
  ASSERT_TRUE(on_numbered.result) << on_numbered.result.error();
  EXPECT_TRUE(on_numbered.result->starts_with("https://download2284.mediafire.com/nkvs7ouadgkg"));
  EXPECT_TRUE(on_numbered.result->ends_with("/2i79lqfyntphq4m/BAT.apk"));
  // Only the presence of the direct pattern line is checked here, not the full output.
  EXPECT_NE(on_numbered.out.find("[MediaFire] Found URL via direct pattern: "), std::string::npos);
}

}  // namespace
}  // namespace studvane
