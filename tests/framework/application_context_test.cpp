/*
 * Checks the context that start-up builds: the product and version settings, the one window `main`
 * with its fixed sizes and switches, an asset scope rooted at the executable's folder, and the
 * package metadata. A second test shows parse_semantic_version accepting exactly three plain
 * numbers and refusing everything else with a message that quotes the input.
 */
#include "app/application_context.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/version.hpp"
#include "platform/platform.hpp"

namespace studvane::app {
namespace {

TEST(ApplicationContext, ConfigurationOfTheOneWindow) {
  const auto context = build_application_context();
  ASSERT_TRUE(context) << context.error();
  const auto& config = context->config;
  EXPECT_EQ(config.product_name, "Studvane");
  EXPECT_EQ(config.version, "1.5.0");
  // Ties the configured version to the one the core reports, so the two cannot drift apart.
  EXPECT_EQ(config.version, get_current_version());
  // Only the identifier's shape is pinned: 22 characters containing exactly two dots.
  EXPECT_EQ(config.identifier.size(), 22u);
  EXPECT_EQ(std::count(config.identifier.begin(), config.identifier.end(), '.'), 2);

  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.start_page, "index.html");
  EXPECT_EQ(window.title, "Studvane");
  EXPECT_EQ(window.width, 1000);
  EXPECT_EQ(window.height, 1000);
  EXPECT_EQ(window.min_width, 500);
  EXPECT_EQ(window.min_height, 500);
  // These optional limits and positions are all unset, so the window has no maximum size and no
  // fixed place.
  EXPECT_FALSE(window.max_width || window.max_height || window.x || window.y);
  EXPECT_TRUE(window.create && window.resizable && window.visible && window.decorations && window.focus &&
              window.closable);
  EXPECT_FALSE(window.center || window.fullscreen || window.maximized || window.always_on_top || window.skip_taskbar ||
               window.incognito || window.javascript_disabled);
  EXPECT_FALSE(window.user_agent || window.background_color || window.devtools);

  // The first two scope entries cover everything below the executable's folder.
  const auto exe_folder = platform::executable_path()->parent_path();
  ASSERT_EQ(config.security.asset_scope.size(), 3u);
  EXPECT_EQ(config.security.asset_scope[0], exe_folder / "**");
  EXPECT_EQ(config.security.asset_scope[1], exe_folder / "**");
  // The third entry, "**", matches any path at all, the empty one included.
  EXPECT_EQ(config.security.asset_scope[2], "**");

  const auto& package = context->package;
  EXPECT_EQ(package.name, "Studvane");
  EXPECT_EQ(package.description, "Studvane");
  EXPECT_EQ(package.authors, "Tesq");
  EXPECT_EQ(package.package_name, "studvane");
  // The package version is held as three numbers rather than as text.
  EXPECT_EQ(std::tie(package.version.major, package.version.minor, package.version.patch), std::make_tuple(1u, 5u, 0u));
}

TEST(SemanticVersion, StrictThreeNumbers) {
  const auto parsed = parse_semantic_version("10.0.42");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::tie(parsed->major, parsed->minor, parsed->patch), std::make_tuple(10u, 0u, 42u));
  // Stricter than parse_version_components: leading zeros, a missing or extra part, a prefix, a
  // trailing space and a sign are all refused.
  for (const char* bad : {"", "1.5", "1.5.0.1", "1..0", "01.5.0", "1.5.x", "v1.5.0", "1.5.0 ", "-1.5.0"}) {
    const auto refused = parse_semantic_version(bad);
    ASSERT_FALSE(refused) << bad;
    // The refused text is quoted back verbatim, the empty string included.
    EXPECT_EQ(refused.error(), fmt::format("invalid semantic version \"{}\"", bad));
  }
}

}  // namespace
}  // namespace studvane::app
