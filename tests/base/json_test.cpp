/*
 * Checks two JSON helpers: the words that name a value's kind in rejection messages, and the
 * compact text a value is written out as.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace studvane {
namespace {

TEST(DescribeJsonValue, NamesEachKindAsRejectionsDo) {
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {-5, "integer `-5`"},
      {18446744073709551615u, "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {2.0, "floating point `2.0`"},
      {1e300, "floating point `1e+300`"},
      {"a\"b", "string \"a\\\"b\""},
      {nlohmann::json::array(), "sequence"},
      {nlohmann::json::object(), "map"},
  };
  for (const auto& [value, described] : cases) {
    EXPECT_EQ(describe_json_value(value), described) << value.dump();
  }
}

TEST(JsonText, CompactInOrderWithInvalidUtf8Replaced) {
  Json value;
  value["z"] = 1;
  value["a"] = "caf\xE9 ü";
  // The expected text keeps z before a, so keys stay in insertion order rather than being sorted,
  // and the stray byte becomes U+FFFD while ü passes through unchanged.
  EXPECT_EQ(json_text(value), "{\"z\":1,\"a\":\"caf\uFFFD ü\"}");
}

}  // namespace
}  // namespace studvane
