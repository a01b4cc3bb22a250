#include <gtest/gtest.h>

#include <cstdlib>

#include "core/dotenv.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "<unset>" : value;
}

TEST(Dotenv, ParsesTheUsualForms) {
  const auto parsed = parse_dotenv(
      "# comment\n\nA=1\nexport B = two words \nC='single # kept'\nD=\"dq \\\"x\\\" \\n\"\nE=v # note\nF=\n");
  EXPECT_EQ(parsed.error, "");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"A", "1"}, {"B", "two words"}, {"C", "single # kept"}, {"D", "dq \"x\" \n"}, {"E", "v"}, {"F", ""}};
  EXPECT_EQ(parsed.pairs, expected);
}

TEST(Dotenv, StopsAtTheFirstMalformedLineKeepingEarlierPairs) {
  for (const std::string bad : {"no equals sign", "=value", "BAD KEY=1", "Q='unclosed"}) {
    const auto parsed = parse_dotenv("X=1\nY=2\n" + bad + "\nZ=3\n");
    EXPECT_NE(parsed.error, "") << bad;
    ASSERT_EQ(parsed.pairs.size(), 2u) << bad;
    EXPECT_EQ(parsed.pairs[1].first, "Y");
  }
}

TEST(Dotenv, NearestFileWinsAndSetVariablesKeepTheirValues) {
  TempDir dir;
  write_file(dir / ".env", "STUDVANE_T_A=outer\nSTUDVANE_T_B=outer\n");
  write_file(dir / "inner/.env", "STUDVANE_T_A=inner\nSTUDVANE_T_C=from-file\nbroken line\nSTUDVANE_T_D=late\n");
  std::filesystem::create_directories(dir / "inner/deeper");
  ScopedEnv a("STUDVANE_T_A", std::nullopt), b("STUDVANE_T_B", std::nullopt);
  ScopedEnv c("STUDVANE_T_C", "preset"), d("STUDVANE_T_D", std::nullopt);
  {
    ScopedCwd cwd(dir / "inner/deeper");
    const auto loaded = load_dotenv();
    EXPECT_FALSE(loaded.has_value());  // the malformed line is reported, the earlier pairs stay
  }
  EXPECT_EQ(env("STUDVANE_T_A"), "inner");
  EXPECT_EQ(env("STUDVANE_T_B"), "<unset>");
  EXPECT_EQ(env("STUDVANE_T_C"), "preset");
  EXPECT_EQ(env("STUDVANE_T_D"), "<unset>");
  {
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(load_dotenv().has_value());
  }
  EXPECT_EQ(env("STUDVANE_T_B"), "outer");
}

TEST(Dotenv, NoFileIsQuiet) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // The temporary folder's parents hold no .env on a test machine; the answer only explains.
  if (find_dotenv(dir.path())) GTEST_SKIP() << "a .env exists above the temporary folder";
  EXPECT_FALSE(load_dotenv().has_value());
}

}  // namespace
}  // namespace studvane
