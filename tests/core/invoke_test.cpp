#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace studvane {
namespace {

using testing::run_invoke;

TEST(Invoke, AnswersAndRefusals) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"get_current_version"}, 0, "ok \"1.5.0\"\n"},
      {{"Get_current_version"}, 1, "error \"Command Get_current_version not found\"\n"},
      {{"log_message", "{}"}, 1,
       "error \"invalid args `message` for command `log_message`: command log_message missing required key "
       "message\"\n"},
      {{"log_message", "[1,2]"}, 1,
       "error \"invalid args `message` for command `log_message`: command log_message missing required key "
       "message\"\n"},
      {{"get_current_version", "\"any json\""}, 0, "ok \"1.5.0\"\n"},
  };
  for (const auto& c : cases) {
    const auto run = run_invoke(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
}

TEST(Invoke, UsageErrorsExitWithTwo) {
  testing::TempDir dir;
  testing::write_file(dir / "bad.json", "[1]");
  for (const auto& args : std::vector<std::vector<std::string>>
       {{}, {"log_message", "{not json"}, {"--settings"},
        {"--settings", (dir / "missing.json").string(), "get_current_version"},
        {"--settings", (dir / "bad.json").string(), "get_current_version"}}) {
    const auto run = run_invoke(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("usage: studvane-invoke"), std::string::npos) << run.err;
  }
}

TEST(Settings, OverridesReplaceOnlyNamedMembers) {
  const auto base = compiled_settings();
  const auto replaced = apply_settings_overrides(
      base, R"({"file_host_domain":"127.0.0.1","download_links":[["A","QUJD"],["B",""]]})");
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(replaced->file_host_domain, "127.0.0.1");
  EXPECT_EQ(replaced->update_page_url, base.update_page_url);
  EXPECT_EQ(replaced->link_key, base.link_key);
  ASSERT_EQ(replaced->download_links.size(), 2u);
  EXPECT_EQ(replaced->download_links[0], (std::pair<std::string, std::string>{"A", "QUJD"}));
  EXPECT_FALSE(apply_settings_overrides(base, R"({"link_key":5})").has_value());
  EXPECT_FALSE(apply_settings_overrides(base, R"({"download_links":[["A"]]})").has_value());
}

}  // namespace
}  // namespace studvane
