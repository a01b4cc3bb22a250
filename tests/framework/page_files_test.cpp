/*
 * Tests the serving side of the embedded pages: how a request path becomes a table key,
 * percent-decoding, content type by extension, and which addresses count as the program's own
 * page. It also checks that the compiled-in table matches the page build's dist folder byte for
 * byte once each entry is decoded. The key-mapping test uses a fixture holding a small sorted
 * table of empty files, since only the keys matter there. The other tests read the real table from
 * generated::embedded_pages().
 */
#include "framework/page_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "app/embedded_assets.hpp"

namespace studvane::framework {
namespace {

namespace fs = std::filesystem;

// A small table of our own: the serving rules look at its keys only.
class ServingRules : public ::testing::Test {
 protected:
  // The keys include a space, U+FFFD in UTF-8 and an é in UTF-8, so decoded escapes can be matched
  // against them.
  void SetUp() override {
    for (const char* key : {"/about.html", "/assets/app.css", "/docs/index.html", "/index.html", "/a b.txt",
                            "/\xEF\xBF\xBD.txt", "/\xC3\xA9.txt"}) {
      m_entries.push_back(EmbeddedFile{key, {}});
    }
    // Sorted by key, the order in which build_page_table's entries come out.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.key < b.key; });
    m_files = PageFiles(EmbeddedPages{m_entries});
  }

  std::vector<EmbeddedFile> m_entries;
  PageFiles m_files;
};

TEST_F(ServingRules, RequestPathsToKeys) {
  // Unknown paths fall back to /index.html. One trailing slash is dropped but two are not, and
  // case is kept. An extensionless path tries ".html" and then "/index.html". Escapes are decoded,
  // an invalid byte becomes U+FFFD, and a decoded slash gives a path that matches nothing. The
  // leading slash is optional.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.css", "/assets/app.css"},
      {"/assets/app.css/", "/assets/app.css"},
      {"/assets/app.css//", "/index.html"},
      {"/Index.html", "/index.html"},
      {"/missing.png", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b.txt", "/a b.txt"},
      {"/%C3%A9.txt", "/\xC3\xA9.txt"},
      {"/%FF.txt", "/\xEF\xBF\xBD.txt"},
      {"/%2Fabout", "/index.html"},
      {"about", "/about.html"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(page_key_for(m_files, path), key) << "'" << path << "'";
}

TEST(PercentDecode, KeepsWhatIsNotAnEscape) {
  // Only a % followed by two hex digits, in either case, is decoded; a lone %, a short escape or a
  // non-hex pair stays as written.
  EXPECT_EQ(percent_decode("%2Fhome%2fa%20b"), "/home/a b");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
}

TEST(MimeType, ByExtension) {
  // The extension is matched without case, and a dot in a folder name is not taken as an
  // extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-x.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/STUDVANE_icon.png", "image/png"},
      {"/version.json", "application/json"},
      {"/home/a/PREVIEW.PNG", "image/png"},
      {"/home/a.b/preview", "application/octet-stream"},
      {"/x.jpeg", "image/jpeg"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(OwnPage, OnlyThePageSchemeOnLocalhost) {
  // Only the app scheme with host exactly localhost and no port counts; a path, query or fragment
  // may follow.
  EXPECT_TRUE(is_own_page_address("app://localhost/index.html"));
  EXPECT_TRUE(is_own_page_address("app://localhost"));
  EXPECT_TRUE(is_own_page_address("app://localhost/?a#b"));
  EXPECT_FALSE(is_own_page_address("app://localhost.example.org/"));
  EXPECT_FALSE(is_own_page_address("app://localhost:8080/"));
  EXPECT_FALSE(is_own_page_address("https://localhost/"));
  EXPECT_FALSE(is_own_page_address("asset://localhost/%2Fetc"));
  EXPECT_FALSE(is_own_page_address(""));
}

// The table compiled into the program is the page build's output, file for file.
TEST(EmbeddedPages, EveryBuiltFileIsServedAtItsPlainBytes) {
  const fs::path dist = fs::path(STUDVANE_SOURCE_DIR) / "dist";
  const PageFiles files(generated::embedded_pages());
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++count;
    // The key is "/" plus the path relative to dist with forward slashes, so dist/assets/app.js
    // becomes /assets/app.js.
    const std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    ASSERT_TRUE(in.is_open()) << key;
    const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto served = files.get(key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(std::string(served->begin(), served->end()), plain) << key;
  }
  // With every dist file found, an equal count means the table holds no file that dist lacks.
  EXPECT_EQ(files.files().size(), count);
  EXPECT_TRUE(files.find("/index.html"));
  EXPECT_TRUE(files.find("/favicon.svg"));
  EXPECT_TRUE(files.find("/framework.svg"));
  EXPECT_TRUE(files.find("/STUDVANE_icon.png"));
  EXPECT_TRUE(files.find("/version.json"));
}

TEST(EmbeddedPages, OnlyAWholeStreamDecodes) {
  const PageFiles files(generated::embedded_pages());
  // get does not strip a trailing slash, unlike page_key_for.
  EXPECT_FALSE(files.get("/index.html/"));
  const EmbeddedFile* index = files.find("/index.html");
  ASSERT_TRUE(index);
  // Dropping the last byte of a stored stream must make decoding fail rather than return a shorter
  // file.
  EXPECT_FALSE(brotli_decompress(index->stored.first(index->stored.size() - 1)));
  const std::uint8_t garbage[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(brotli_decompress(garbage));
}

TEST(EmbeddedPages, IndexPageNamesTheTablesScriptAndStylesheet) {
  const PageFiles files(generated::embedded_pages());
  const auto index = files.get("/index.html");
  ASSERT_TRUE(index);
  const std::string html(index->begin(), index->end());
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<meta charset=\"UTF-8\" />"), std::string::npos);
  EXPECT_NE(html.find("width=device-width, initial-scale=1.0"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  std::smatch script;
  // The script and stylesheet paths are taken from the built index page, and each must be a key of
  // the table.
  ASSERT_TRUE(std::regex_search(html, script, std::regex(R"re(<script type="module" crossorigin src="([^"]+)")re")));
  std::smatch style;
  ASSERT_TRUE(std::regex_search(html, style, std::regex(R"re(<link rel="stylesheet" crossorigin href="([^"]+)")re")));
  EXPECT_TRUE(files.find(script[1].str())) << script[1];
  EXPECT_TRUE(files.find(style[1].str())) << style[1];
}

}  // namespace
}  // namespace studvane::framework
