#include "framework/page_files.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "app/embedded_assets.hpp"
#include "support/test_support.hpp"
#include "tools/page_table.hpp"

namespace studvane::framework {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A small table of our own, built the way the generator builds the real one.
class ServingRules : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<const char*, const char*> files[] = {
        {"/about.html", "about"},      {"/assets/app.css", "body{}"},
        {"/docs/index.html", "docs"},  {"/index.html", "<html>index</html>"},
        {"/a b.txt", "spaced"},        {"/\xEF\xBF\xBD.txt", "replacement"},
        {"/\xC3\xA9.txt", "accented"},
    };
    for (const auto& [key, text] : files) {
      auto stored = tools::brotli_compress(bytes_of(text));
      ASSERT_TRUE(stored);
      m_stored.push_back(std::move(*stored));
      m_keys.emplace_back(key);
    }
    for (std::size_t i = 0; i < m_keys.size(); ++i) m_entries.push_back(EmbeddedFile{m_keys[i], m_stored[i]});
    std::sort(m_entries.begin(), m_entries.end(),
              [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.key < b.key; });
    m_files = PageFiles(EmbeddedPages{m_entries});
  }

  std::vector<std::string> m_keys;
  std::vector<std::vector<std::uint8_t>> m_stored;
  std::vector<EmbeddedFile> m_entries;
  PageFiles m_files;
};

TEST_F(ServingRules, RequestPathsToKeys) {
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

TEST_F(ServingRules, FilesDecodeToTheirPlainBytes) {
  EXPECT_EQ(m_files.get("/assets/app.css"), bytes_of("body{}"));
  EXPECT_FALSE(m_files.get("/assets/app.css/"));
  const std::uint8_t garbage[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(brotli_decompress(garbage));
  const auto cut = std::span(m_entries.front().stored).first(m_entries.front().stored.size() - 1);
  EXPECT_FALSE(brotli_decompress(cut));
}

TEST(PercentDecode, KeepsWhatIsNotAnEscape) {
  EXPECT_EQ(percent_decode("%2Fhome%2fa%20b"), "/home/a b");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
}

TEST(MimeType, ByExtension) {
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
    const std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
    const std::string plain = support::read_file(entry.path());
    const auto served = files.get(key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(std::string(served->begin(), served->end()), plain) << key;
  }
  EXPECT_EQ(files.files().size(), count);
  EXPECT_TRUE(files.find("/index.html"));
  EXPECT_TRUE(files.find("/favicon.svg"));
  EXPECT_TRUE(files.find("/framework.svg"));
  EXPECT_TRUE(files.find("/STUDVANE_icon.png"));
  EXPECT_TRUE(files.find("/version.json"));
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
  ASSERT_TRUE(std::regex_search(html, script, std::regex(R"re(<script type="module" crossorigin src="([^"]+)")re")));
  std::smatch style;
  ASSERT_TRUE(std::regex_search(html, style, std::regex(R"re(<link rel="stylesheet" crossorigin href="([^"]+)")re")));
  EXPECT_TRUE(files.find(script[1].str())) << script[1];
  EXPECT_TRUE(files.find(style[1].str())) << style[1];
}

TEST(PageTable, WalksEveryDepth) {
  support::TempDir folder;
  fs::create_directories(folder / "assets/deep");
  support::write_file(folder / "index.html", "<html></html>");
  support::write_file(folder / "assets/deep/app.js", "abc");
  support::write_file(folder / "assets/style.css", "body{}");
  const auto table = tools::build_page_table(folder.path());
  ASSERT_TRUE(table) << table.error();
  std::vector<std::string> keys;
  for (const auto& entry : table->entries) keys.push_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/deep/app.js", "/assets/style.css", "/index.html"}));
  EXPECT_EQ(brotli_decompress(table->entries[0].stored), bytes_of("abc"));
  EXPECT_FALSE(tools::build_page_table(folder / "missing"));
}

TEST(PageTable, IncompressibleFileIsStoredAFewBytesLarger) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> noise(100000);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  const auto stored = tools::brotli_compress(noise);
  ASSERT_TRUE(stored);
  EXPECT_GT(stored->size(), noise.size());
  EXPECT_LT(stored->size(), noise.size() + 32);
  EXPECT_EQ(brotli_decompress(*stored), noise);
}

}  // namespace
}  // namespace studvane::framework
