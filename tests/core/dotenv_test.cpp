#include "core/dotenv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>

#include "platform/platform.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

using support::ScopedCwd;
using support::ScopedEnv;
using support::TempDir;
using support::write_file;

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
  write_file(dir / ".env", "http_proxy=outer\nNO_PROXY=outer\n");
  write_file(dir / "inner/.env", "http_proxy=inner\nHTTPS_PROXY=from-file\nbroken line\nall_proxy=late\n");
  std::filesystem::create_directories(dir / "inner/deeper");
  ScopedEnv a("http_proxy", std::nullopt), b("NO_PROXY", std::nullopt);
  ScopedEnv c("HTTPS_PROXY", "preset"), d("all_proxy", std::nullopt);
  {
    ScopedCwd cwd(dir / "inner/deeper");
    ::testing::internal::CaptureStdout();
    const auto loaded = load_dotenv();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(loaded.has_value());  // the malformed line is reported, the earlier pairs stay
  }
  EXPECT_EQ(env("http_proxy"), "inner");
  EXPECT_EQ(env("NO_PROXY"), "<unset>");
  EXPECT_EQ(env("HTTPS_PROXY"), "preset");
  EXPECT_EQ(env("all_proxy"), "<unset>");
  {
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(load_dotenv().has_value());
  }
  EXPECT_EQ(env("NO_PROXY"), "outer");
}

// Only the proxy settings are taken; anything else could make the program or its helpers run
// code of the file's choosing.
TEST(Dotenv, TakesOnlyTheProxyVariablesAndNamesTheOthersOnce) {
  const struct {
    std::string name;
    bool taken;
  } cases[] = {
      {"http_proxy", true},     {"https_proxy", true}, {"all_proxy", true},     {"no_proxy", true},
      {"HTTP_PROXY", true},     {"HTTPS_PROXY", true}, {"ALL_PROXY", true},     {"NO_PROXY", true},
      {"LD_PRELOAD", false},    {"GTK_PATH", false},   {"GTK3_MODULES", false}, {"BROWSER", false},
      {"XDG_DATA_HOME", false}, {"Http_Proxy", false}, {"ftp_proxy", false},    {"http_proxy_x", false},
  };
  TempDir dir;
  std::string text;
  std::deque<ScopedEnv> cleared;  // in place: a ScopedEnv restores its variable when it goes
  for (const auto& c : cases) {
    text += c.name + "=secret-" + c.name + "\n";
    cleared.emplace_back(c.name, std::nullopt);
  }
  text += "LD_PRELOAD=again\n";
  write_file(dir / ".env", text);
  ScopedCwd cwd(dir.path());
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(load_dotenv().has_value());
  const auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Ignored .env variables (only proxy settings are taken): LD_PRELOAD, GTK_PATH, GTK3_MODULES, "
            "BROWSER, XDG_DATA_HOME, Http_Proxy, ftp_proxy, http_proxy_x\n");
  EXPECT_EQ(out.find("secret"), std::string::npos);
  // On Windows names that differ only in case name one variable: the first of them in the file
  // sets it, and it keeps that value as any variable already set does.
  const bool names_ignore_case = platform::system_kind() == platform::SystemKind::windows;
  const auto same_variable = [&](const std::string& a, const std::string& b) {
    if (!names_ignore_case) return a == b;
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
  };
  for (const auto& c : cases) {
    std::string expected = "<unset>";
    for (const auto& first : cases) {
      if (first.taken && same_variable(first.name, c.name)) {
        expected = "secret-" + first.name;
        break;
      }
    }
    EXPECT_EQ(env(c.name.c_str()), expected) << c.name;
  }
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
