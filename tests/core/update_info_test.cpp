#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/build_settings.hpp"
#include "core/settings.hpp"
#include "core/update_info.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

constexpr std::string_view k_full =
    R"({"latest_version":"1.6.0","download_url":"https://example.test/r/1.6.0","release_notes":"Faster installs","published_date":"2025-06-01"})";

void expect_info(const std::expected<UpdateInfo, std::string>& info, const UpdateInfo& want, std::string_view what) {
  ASSERT_TRUE(info.has_value()) << what << ": " << info.error();
  EXPECT_EQ(info->latest_version, want.latest_version) << what;
  EXPECT_EQ(info->download_url, want.download_url) << what;
  EXPECT_EQ(info->release_notes, want.release_notes) << what;
  EXPECT_EQ(info->published_date, want.published_date) << what;
}

TEST(ReadUpdateInfo, AcceptedForms) {
  const std::string deep = std::string(R"({"x":)") + std::string(127, '[') + std::string(127, ']') +
                           R"(,"latest_version":"1","download_url":"u","release_notes":"r","published_date":"d"})";
  const struct {
    std::string text;
    UpdateInfo want;
  } cases[] = {
      {std::string(k_full), {"1.6.0", "https://example.test/r/1.6.0", "Faster installs", "2025-06-01"}},
      // Keys in any order; unknown members of any kind and a differently spelt key are skipped.
      {R"({"published_date":"d","extra":{"a":[1,2.5,{"b":null}],"c":true},"release_notes":"r",)"
       R"("download_url":"u","Latest_Version":5,"latest_version":"2.0.0"})",
       {"2.0.0", "u", "r", "d"}},
      {R"({"latest_version":"1.6.0","download_url":"https:\/\/example.test","release_notes":"caf\u00e9\nnext",)"
       R"("published_date":"\"d\""})",
       {"1.6.0", "https://example.test", "caf\xc3\xa9\nnext", "\"d\""}},
      {"\n\t \r" + std::string(k_full) + "\r\n\t ", {"1.6.0", "https://example.test/r/1.6.0", "Faster installs", "2025-06-01"}},
      {R"(["1.6.0","u","r","d"])", {"1.6.0", "u", "r", "d"}},
      {"[ \"1.6.0\" ,\n\"u\", \"r\",\"d\" ] ", {"1.6.0", "u", "r", "d"}},
      // 128 levels in all: the object and 127 arrays.
      {deep, {"1", "u", "r", "d"}},
  };
  for (const auto& c : cases) expect_info(read_update_info(c.text), c.want, c.text);
}

TEST(ReadUpdateInfo, ErrorTexts) {
  const std::string too_deep = std::string(R"({"x":)") + std::string(128, '[') + std::string(128, ']') + "}";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{}", "missing field `latest_version` at line 1 column 2"},
      {R"({"latest_version":"1","release_notes":"r"})", "missing field `download_url` at line 1 column 42"},
      {"{\n  \"latest_version\": \"1\"\n}", "missing field `download_url` at line 3 column 1"},
      {R"({"latest_version":"1","download_url":"u","release_notes":"r"})",
       "missing field `published_date` at line 1 column 61"},
      {R"({"Latest_Version":"1.6.0","download_url":"u","release_notes":"r","published_date":"d"})",
       "missing field `latest_version` at line 1 column 86"},
      {R"({"latest_version":"a","latest_version":"b"})", "duplicate field `latest_version` at line 1 column 38"},
      {R"({"latest_version":"a","latest_version" :"b"})", "duplicate field `latest_version` at line 1 column 39"},
      {R"({"latest_version":2})", "invalid type: integer `2`, expected a string at line 1 column 19"},
      {R"({"latest_version":2)", "invalid type: integer `2`, expected a string at line 1 column 19"},
      {R"({"latest_version":-7})", "invalid type: integer `-7`, expected a string at line 1 column 20"},
      {R"({"latest_version":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 21"},
      {R"({"latest_version":null})", "invalid type: null, expected a string at line 1 column 22"},
      {R"({"latest_version":true})", "invalid type: boolean `true`, expected a string at line 1 column 22"},
      {R"({"latest_version":["1.6.0"]})", "invalid type: sequence, expected a string at line 1 column 18"},
      {R"({"latest_version":{}})", "invalid type: map, expected a string at line 1 column 18"},
      {R"("1.6.0")", "invalid type: string \"1.6.0\", expected struct UpdateInfo at line 1 column 7"},
      {"42", "invalid type: integer `42`, expected struct UpdateInfo at line 1 column 2"},
      {" null", "invalid type: null, expected struct UpdateInfo at line 1 column 5"},
      {"[]", "invalid length 0, expected struct UpdateInfo with 4 elements at line 1 column 2"},
      {R"(["a","b","c"])", "invalid length 3, expected struct UpdateInfo with 4 elements at line 1 column 13"},
      {R"(["a",2,"c","d"])", "invalid type: integer `2`, expected a string at line 1 column 6"},
      {R"(["a","b","c","d","e"])", "trailing characters at line 1 column 18"},
      {R"(["a","b","c","d",])", "trailing comma at line 1 column 18"},
      {R"(["a","b","c","d")", "EOF while parsing a list at line 1 column 16"},
      {std::string(k_full) + " x", "trailing characters at line 1 column 138"},
      {std::string(k_full) + "\n{}", "trailing characters at line 2 column 1"},
      {too_deep, "recursion limit exceeded at line 1 column 133"},
      // The reader's syntax errors.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF" + std::string(k_full), "expected value at line 1 column 1"},
      {R"({&quot;latest_version&quot;:&quot;1.6.0&quot;})", "key must be a string at line 1 column 2"},
      {R"({"latest_version":"1.6.0")", "EOF while parsing an object at line 1 column 25"},
      {R"({"latest_version" "1"})", "expected `:` at line 1 column 19"},
      {R"({"latest_version":"1" "x"})", "expected `,` or `}` at line 1 column 23"},
      {R"({"latest_version":"1",})", "trailing comma at line 1 column 23"},
      {R"({"latest_version":"1\q"})", "invalid escape at line 1 column 22"},
      {R"({"latest_version":"1)", "EOF while parsing a string at line 1 column 20"},
      {R"({"x":tru})", "expected ident at line 1 column 9"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":})", "expected value at line 1 column 6"},
  };
  for (const auto& c : cases) {
    const auto info = read_update_info(c.text);
    ASSERT_FALSE(info.has_value()) << c.text;
    EXPECT_EQ(info.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace studvane
