// The build machine's side of the page files: the table the generator makes from the page build.

#include "tools/page_table.hpp"

#include <gtest/gtest.h>

#include <random>

#include "framework/page_files.hpp"
#include "support/test_support.hpp"

namespace studvane::framework {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Files sit at three depths. The keys come out sorted, with forward slashes, and each stored value
// is a brotli stream, so entry 0 decodes to the script's text. A missing folder gives an error.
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

// Seeded random noise does not compress, so the stored stream grows, but by fewer than 32 bytes
// over 100000, and it still decodes to the input.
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
