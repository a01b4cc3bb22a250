/*
 * Checks that apply_settings_overrides replaces only the members named in its JSON text and
 * returns an error, not a partly changed copy, for a value of the wrong shape.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace studvane {
namespace {

TEST(Settings, OverridesReplaceOnlyNamedMembers) {
  const auto base = compiled_settings();
  const auto replaced =
      apply_settings_overrides(base, R"({"file_host_domain":"127.0.0.1","download_links":[["A","QUJD"],["B",""]]})");
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(replaced->file_host_domain, "127.0.0.1");
  EXPECT_EQ(replaced->update_page_url, base.update_page_url);
  EXPECT_EQ(replaced->link_key, base.link_key);
  ASSERT_EQ(replaced->download_links.size(), 2u);
  EXPECT_EQ(replaced->download_links[0], (std::pair<std::string, std::string>{"A", "QUJD"}));
  // A number for link_key, or a pair with only one element, each make the whole call fail.
  EXPECT_FALSE(apply_settings_overrides(base, R"({"link_key":5})").has_value());
  EXPECT_FALSE(apply_settings_overrides(base, R"({"download_links":[["A"]]})").has_value());
}

}  // namespace
}  // namespace studvane
