/*
 * Checks how published version strings split into numeric parts and how each compares with the
 * running 1.5.0. Per the table, a dot-separated part that does not read wholly as an unsigned
 * 32-bit number, with at most one leading plus, becomes 0. Only the first three parts take part in
 * the comparison.
 */
#include "core/version.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace studvane {
namespace {

struct VersionCase {
  std::string published;
  std::vector<std::uint32_t> components;
  // 1 when the published version is newer than 1.5.0, 0 when equal, -1 when older.
  int against_running;
};

// The running version is 1.5.0 in every row.
const VersionCase k_cases[] = {
    {"1.6.0", {1, 6, 0}, 1},
    {"1.5.1", {1, 5, 1}, 1},
    {"2.0.0", {2, 0, 0}, 1},
    {"1.5.0", {1, 5, 0}, 0},
    {"1.4.9", {1, 4, 9}, -1},
    {"0.9.9", {0, 9, 9}, -1},
    {"1.10.0", {1, 10, 0}, 1},
    {"1.5", {1, 5}, 0},
    {"2", {2}, 1},
    {"1.5.0.1", {1, 5, 0, 1}, 0},
    {"1.5.0.9.9", {1, 5, 0, 9, 9}, 0},
    {"v1.6.0", {0, 6, 0}, -1},
    {"1.x.5", {1, 0, 5}, -1},
    {"1..6", {1, 0, 6}, -1},
    {" 1.6.0", {0, 6, 0}, -1},
    {"1.6.0 ", {1, 6, 0}, 1},
    {"1.6.0-beta", {1, 6, 0}, 1},
    {"1.5.1-beta", {1, 5, 0}, 0},
    {"", {0}, -1},
    {".", {0, 0}, -1},
    {"1.5.", {1, 5, 0}, 0},
    {".1.5", {0, 1, 5}, -1},
    {"+2.0.0", {2, 0, 0}, 1},
    {"01.05.00", {1, 5, 0}, 0},
    {"1.+6.0", {1, 6, 0}, 1},
    {"1.++6.0", {1, 0, 0}, -1},
    {"1.+.0", {1, 0, 0}, -1},
    {"-1.6.0", {0, 6, 0}, -1},
    {"1.-.0", {1, 0, 0}, -1},
    {"1.-6.0", {1, 0, 0}, -1},
    {"4294967295.0.0", {4294967295u, 0, 0}, 1},
    {"4294967296.0.0", {0, 0, 0}, -1},
    {"1.99999999999999999999.0", {1, 0, 0}, -1},
    {"1.5.4294967295", {1, 5, 4294967295u}, 1},
    {"1.\xd9\xa6.0", {1, 0, 0}, -1},  // an Arabic-Indic digit six is not a digit here
};

TEST(Version, PublishedAgainstRunning) {
  for (const auto& c : k_cases) {
    // A suffix spoils its whole part, so "1.5.1-beta" reads as 1.5.0 and compares equal.
    EXPECT_EQ(parse_version_components(c.published), c.components) << '"' << c.published << '"';
    EXPECT_EQ(compare_versions("1.5.0", c.published), c.against_running) << '"' << c.published << '"';
  }
}

TEST(Version, ArgumentOrderDecidesTheSign) {
  // The second argument is the one judged: 1.6.0 after 1.5.0 gives -1 because it is older.
  EXPECT_EQ(compare_versions("1.6.0", "1.5.0"), -1);
  EXPECT_EQ(compare_versions("1.5.0", "1.6.0"), 1);
  EXPECT_EQ(compare_versions("10", "9.9.9"), -1);
  // Missing parts count as 0, so the empty string equals 0.0.0.
  EXPECT_EQ(compare_versions("", "0.0.0"), 0);
}

}  // namespace
}  // namespace studvane
