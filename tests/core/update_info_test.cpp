/*
 * Tests the two stages that turn an update page into an UpdateInfo: read_update_info, a strict
 * JSON reader whose errors name a line and column, and extract_update_info, which searches the
 * page HTML. The reader takes an object holding the four fields or an array of them in field
 * order. Its cases cover accepted forms, error wording and positions, numbers at the limits of
 * 64-bit integers and doubles, and string decoding. The Extraction fixture runs the search against
 * a loopback server for raw files and captures stdout, showing the order tried: the first
 * textarea, then a raw version.json link, then an exact compact object.
 */
#include "core/update_info.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/build_settings.hpp"
#include "core/settings.hpp"
#include "core/update_page.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

// 136 bytes long, which sets the columns of the trailing-byte errors built on it below.
constexpr std::string_view k_full =
    R"({"latest_version":"1.6.0","download_url":"https://example.test/r/1.6.0","release_notes":"Faster installs","published_date":"2025-06-01"})";

const UpdateInfo k_full_info{"1.6.0", "https://example.test/r/1.6.0", "Faster installs", "2025-06-01"};

// An ASSERT failure only returns from this helper; `what` labels every failure with its case.
void expect_info(const std::expected<UpdateInfo, std::string>& info, const UpdateInfo& want, std::string_view what) {
  ASSERT_TRUE(info.has_value()) << what << ": " << info.error();
  EXPECT_EQ(info->latest_version, want.latest_version) << what;
  EXPECT_EQ(info->download_url, want.download_url) << what;
  EXPECT_EQ(info->release_notes, want.release_notes) << what;
  EXPECT_EQ(info->published_date, want.published_date) << what;
}

// The four fields after `members`, which the reader skips.
std::string after_skipped(std::string_view members) {
  // The four fields come after the given members, so a case passes only if the reader skips those
  // members whole.
  return fmt::format(R"({{{},"latest_version":"1","download_url":"u","release_notes":"r","published_date":"d"}})",
                     members);
}

TEST(ReadUpdateInfo, AcceptedForms) {
  // The object plus 127 arrays make 128 levels, which the reader takes; too_deep below adds one
  // more array and fails.
  const std::string deep = std::string(R"({"x":)") + std::string(127, '[') + std::string(127, ']') +
                           R"(,"latest_version":"1","download_url":"u","release_notes":"r","published_date":"d"})";
  const struct {
    std::string text;
    UpdateInfo want;
  } cases[] = {
      {std::string(k_full), k_full_info},
      // Keys in any order; unknown members of any kind and a differently spelt key are skipped.
      {R"({"published_date":"d","extra":{"a":[1,2.5,{"b":null}],"c":true},"release_notes":"r",)"
       R"("download_url":"u","Latest_Version":5,"latest_version":"2.0.0"})",
       {"2.0.0", "u", "r", "d"}},
      {R"({"latest_version":"1.6.0","download_url":"https:\/\/example.test","release_notes":"caf\u00e9\nnext",)"
       R"("published_date":"\"d\""})",
       {"1.6.0", "https://example.test", "caf\xc3\xa9\nnext", "\"d\""}},
      {"\n\t \r" + std::string(k_full) + "\r\n\t ", k_full_info},
      {R"(["1.6.0","u","r","d"])", {"1.6.0", "u", "r", "d"}},
      {"[ \"1.6.0\" ,\n\"u\", \"r\",\"d\" ] ", {"1.6.0", "u", "r", "d"}},
      // 128 levels in all: the object and 127 arrays.
      {deep, {"1", "u", "r", "d"}},
  };
  // Each text must read to exactly the four expected strings, with keys in any order and escapes
  // decoded.
  for (const auto& c : cases) expect_info(read_update_info(c.text), c.want, c.text);
}

TEST(ReadUpdateInfo, ErrorTexts) {
  // The 129th level fails as it opens: five bytes of {"x": and 128 brackets put that last bracket
  // at column 133.
  const std::string too_deep = std::string(R"({"x":)") + std::string(128, '[') + std::string(128, ']') + "}";
  const std::string digits(400, '7');
  // Columns count bytes from 1 and name the last byte read, 0 when none was: in
  // {"latest_version":2} the 2 sits at column 19, while for an array or object value the column
  // stays at 18, before its bracket. Missing fields are reported at the closing brace, column 86
  // in the Latest_Version case. A leading byte-order mark is not skipped. For {"x":1e100e5} the
  // number fills columns 6 to 10, so the stray e is named at 11.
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
      // Numbers too large for a double where they are not skipped.
      {R"({"latest_version":1e400})", "number out of range at line 1 column 23"},
      {R"({"latest_version":-)" + digits + "}", "number out of range at line 1 column 419"},
      {"1e400", "number out of range at line 1 column 5"},
      {" -" + digits, "number out of range at line 1 column 402"},
      {R"(["a",1e400,"c","d"])", "number out of range at line 1 column 10"},
      {R"(["a","b","c",)" + digits + "]", "number out of range at line 1 column 413"},
      // Malformed numbers in skipped values.
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":[-]})", "invalid number at line 1 column 8"},
      {R"({"x":{"y":01}})", "invalid number at line 1 column 12"},
      {R"({"x":01e400})", "invalid number at line 1 column 7"},
      {R"({"x":[1e]})", "invalid number at line 1 column 9"},
      {R"({"x":1e+})", "invalid number at line 1 column 9"},
      {R"({"x":1.e400})", "invalid number at line 1 column 8"},
      // A stray byte right after a skipped number names that byte, whatever the number's size.
      {R"({"x":1e100e5})", "expected `,` or `}` at line 1 column 11"},
      {R"({"x":1e400e5})", "expected `,` or `}` at line 1 column 11"},
      {R"({"x":1e100.5})", "expected `,` or `}` at line 1 column 11"},
      {R"({"x":1e400.5})", "expected `,` or `}` at line 1 column 11"},
      {R"({"x":-1.5e400E})", "expected `,` or `}` at line 1 column 14"},
      {R"({"x":1E-400e})", "expected `,` or `}` at line 1 column 12"},
      {R"({"x":[1e400e5]})", "expected `,` or `]` at line 1 column 12"},
      {R"({"x":{"y":1e400.}})", "expected `,` or `}` at line 1 column 16"},
      {R"({"x":)" + digits + ".5.}", "expected `,` or `}` at line 1 column 408"},
      // A byte that starts a fraction or exponent without digits is a bad number, small or large.
      {R"({"x":1.5e})", "invalid number at line 1 column 10"},
      {R"({"x":)" + digits + ".5e}", "invalid number at line 1 column 409"},
      {R"({"x":)" + digits + ".}", "invalid number at line 1 column 407"},
      {R"({"x":[)" + digits + "e]}", "invalid number at line 1 column 408"},
      // What follows a skipped number that is too large, at its own position.
      {R"({"x":1e400 "y"})", "expected `,` or `}` at line 1 column 12"},
      {R"({"x":[1e400)", "EOF while parsing a list at line 1 column 11"},
      {after_skipped(R"("x":5-1e400)"), "expected `,` or `}` at line 1 column 7"},
      {after_skipped(R"("x":[0-1e400])"), "expected `,` or `]` at line 1 column 8"},
  };
  // Every text must fail, with exactly the listed wording and position.
  for (const auto& c : cases) {
    const auto info = read_update_info(c.text);
    ASSERT_FALSE(info.has_value()) << c.text;
    EXPECT_EQ(info.error(), c.error) << c.text;
  }
}

TEST(ReadUpdateInfo, SkippedValuesTakeNumbersTooLargeForADouble) {
  const std::string digits(400, '7');
  // The huge numbers that fail as field values are accepted inside skipped members, whether bare,
  // nested in arrays and objects, or after strings holding quotes, backslashes and digits.
  const std::string cases[] = {
      after_skipped(R"("x":1e400)"),
      after_skipped(R"("x":-1e999)"),
      after_skipped(R"("x":1E+400)"),
      after_skipped(R"("x":123.456e789)"),
      after_skipped(R"("x":)" + digits),
      after_skipped(R"("x":-)" + digits),
      after_skipped(R"("Latest_Version":1e400)"),
      after_skipped(R"("x":[1,1e400,-1e999,)" + digits + "]"),
      after_skipped(R"("x":{"y":{"z":1E+400},"w":-)" + digits + "}"),
      after_skipped(R"("x":{"a":[[1e400],{"b":[-1e999]}]})"),
      // Strings before the number, with quotes, backslashes and digits in them.
      after_skipped(R"("q":"\"","x":1e400)"),
      after_skipped(R"("q":"\\","x":[1e400])"),
      after_skipped(R"("x":{"\u1e400":1e400})"),
      R"({"a":1e400,"latest_version":"1","b":[-1e999],"download_url":"u","c":{"d":1E+400} ,)"
      "\n"
      R"("release_notes":"r","e": )" +
          digits + R"( ,"published_date":"d","f":-)" + digits + "}",
  };
  // Every case must still yield the four trailing fields.
  for (const auto& text : cases) expect_info(read_update_info(text), {"1", "u", "r", "d"}, text);
}

// A value for latest_version that is no string names the value the reader took: integers while
// 64 bits hold them, else the nearest double.
TEST(ReadUpdateInfo, NumbersAtTheLimitsOfTheirTypes) {
  // In the zeros case the 1 stands at 10^-401, so e400 brings it to 0.1; 400 sevens scaled by
  // 10^-400 likewise give about 0.78.
  const std::string zeros(400, '0');
  const std::string digits(400, '7');
  // Each number is placed as latest_version's value, so the invalid-type error shows how it was
  // read: the 64-bit limits decide integer against floating point, and -0 reads as integer 0.
  const struct {
    std::string number;
    std::string taken;
  } cases[] = {
      {"9223372036854775807", "integer `9223372036854775807`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "floating point `-9.223372036854776e+18`"},
      {"-0", "integer `0`"},
      {"100.0", "floating point `100.0`"},
      {"1e21", "floating point `1e+21`"},
      {"5e-324", "floating point `5e-324`"},
      {"1.7976931348623157e308", "floating point `1.7976931348623157e+308`"},
      // Too small for a double reads as zero, keeping its sign.
      {"1e-400", "floating point `0.0`"},
      {"-1e-400", "floating point `-0.0`"},
      {"1e-99999999999999999999", "floating point `0.0`"},
      {"0e99999", "floating point `0.0`"},
      // Where the first significant digit stands decides, not the exponent alone.
      {"1000e-400", "floating point `0.0`"},
      {"0." + zeros + "1e400", "floating point `0.1`"},
      {digits + "e-400", "floating point `0.7777777777777778`"},
  };
  for (const auto& c : cases) {
    // The number ends one byte before the closing brace, so its last byte is at column text.size()
    // - 1.
    const std::string text = R"({"latest_version":)" + c.number + "}";
    const auto info = read_update_info(text);
    ASSERT_FALSE(info.has_value()) << c.number;
    EXPECT_EQ(info.error(),
              fmt::format("invalid type: {}, expected a string at line 1 column {}", c.taken, text.size() - 1));
  }
  // Each of these rounds past the largest double, so it is out of range rather than infinite;
  // 0.0001e400 is 10^396.
  const std::string too_large[] = {"1.7976931348623159e308", "0.0001e400", "1e99999999999999999999", "-1e309"};
  for (const auto& number : too_large) {
    const std::string text = R"({"latest_version":)" + number + "}";
    const auto info = read_update_info(text);
    ASSERT_FALSE(info.has_value()) << number;
    EXPECT_EQ(info.error(), fmt::format("number out of range at line 1 column {}", text.size() - 1));
  }
}

TEST(ReadUpdateInfo, StringsAreDecodedAndMustBeUnicode) {
  expect_info(read_update_info(R"(["\ud83d\ude00","a\u0000b","\u00e9\u20ac\u007f","\uDBFF\uDFFF"])"),
              {"\xF0\x9F\x98\x80", std::string("a\0b", 3), "\xC3\xA9\xE2\x82\xAC\x7F", "\xF4\x8F\xBF\xBF"}, "escapes");
  // Raw UTF-8 up to the same highest code point passes through unchanged.
  expect_info(read_update_info("[\"\xF0\x9F\x98\x80\",\"\xF4\x8F\xBF\xBF\",\"\xED\x9F\xBF\",\"\xC2\x80\"]"),
              {"\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "\xC2\x80"}, "UTF-8");
  // An escaped key is the key it spells.
  expect_info(
      read_update_info(R"({"latest\u005fversion":"1","download_url":"u","release_notes":"r","published_date":"d"})"),
      {"1", "u", "r", "d"}, "escaped key");

  // Each value below follows 18 bytes of prefix, so its opening quote is at column 19.
  const std::string field = R"({"latest_version":)";
  const struct {
    std::string value;
    std::string error;
  } cases[] = {
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 25"},
      {R"("\ud800")", "invalid unicode code point at line 1 column 26"},
      {R"("\ud800\n")", "invalid unicode code point at line 1 column 27"},
      {R"("\ud800\u0041")", "invalid unicode code point at line 1 column 31"},
      {R"("\ud83d\u00zz")", "invalid escape at line 1 column 30"},
      {R"("\u12G4")", "invalid escape at line 1 column 24"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 25"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 20"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 21"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 21"},
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 22"},
      {"\"\xE2\x82", "EOF while parsing a string at line 1 column 21"},
      {"\"\t\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 20"},
      // The text of a string never changes how its error is worded.
      {R"("surrogate \q")", "invalid escape at line 1 column 31"},
      {"\"control character \xFF\"", "invalid unicode code point at line 1 column 38"},
  };
  for (const auto& c : cases) {
    const auto info = read_update_info(field + c.value);
    ASSERT_FALSE(info.has_value()) << c.value;
    EXPECT_EQ(info.error(), c.error) << c.value;
  }
}

// Owner and id as compiled, used to build raw links the default settings accept.
const std::string k_owner(config::k_update_page_owner);
const std::string k_id(config::k_update_page_id);

std::string raw_href(std::string_view revision) {
  return fmt::format("/{}/{}/raw/{}/version.json", k_owner, k_id, revision);
}

std::string textarea(std::string_view content) {
  // The tag spans several lines and has attributes around its name, which the search still
  // matches.
  return fmt::format("<textarea\n  name=\"gist[content]\" class=\"file-editor\"\n  spellcheck=\"false\">{}</textarea>",
                     content);
}

// A page's extraction against a loopback raw-file server, with the lines it wrote.
class Extraction : public ::testing::Test {
 protected:
  // The extraction's result together with the stdout lines it wrote.
  struct Outcome {
    std::expected<UpdateInfo, std::string> info;
    std::vector<std::string> lines;
  };
  // One raw fetch as the server saw it.
  struct RawRequest {
    std::string path;
    bool has_user_agent;
  };

  void SetUp() override {
    // A regex route answers raw links for any owner, id and revision, so the log shows every raw
    // fetch the extraction makes, whatever owner it expected. Each entry records the path and
    // whether a User-Agent was sent.
    m_server.server().Get(R"(/[^/]+/[^/]+/raw/[^/]+/version\.json)",
                          [this](const httplib::Request& request, httplib::Response& response) {
                            std::lock_guard lock(m_mutex);
                            m_requests.push_back({request.path, request.has_header("User-Agent")});
                            // Status and body are read per request, so cases may change them
                            // between extractions.
                            response.status = m_raw_status;
                            response.set_content(m_raw_body, "text/plain; charset=utf-8");
                          });
    m_server.start();
    m_settings = compiled_settings();
    m_settings.raw_content_origin = "http://" + m_server.authority();
  }

  // Captures only stdout around the call, so the lines are exactly what the extraction printed.
  Outcome extract(std::string_view html) {
    ::testing::internal::CaptureStdout();
    Outcome outcome{extract_update_info(html, m_settings), {}};
    outcome.lines = support::split_lines(::testing::internal::GetCapturedStdout());
    return outcome;
  }
  std::vector<RawRequest> requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  // The URL a raw link resolves to: the configured origin joined with the link's path.
  std::string raw_url(std::string_view revision) const { return m_settings.raw_content_origin + raw_href(revision); }
  static std::string length_line(std::string_view html) {
    return fmt::format("[Update] Extracting JSON from Gist HTML (HTML length: {} chars)", html.size());
  }
  static std::string found_line(std::string_view content) {
    return fmt::format("[Update] Found JSON in textarea, length: {} chars", content.size());
  }

  support::LoopbackServer m_server;
  Settings m_settings;
  std::mutex m_mutex;
  std::vector<RawRequest> m_requests;
  int m_raw_status = 200;
  std::string m_raw_body = std::string(k_full);
};

// Printed when neither a readable textarea nor a raw link was found, before the search for a
// compact object.
const std::string k_method_c_line = "[Update] Textarea and href methods failed, trying direct JSON extraction...";

TEST_F(Extraction, TextAreaBetweenBlankLinesIsReadDirectly) {
  // The blank lines count in the found length and do not stop the content from reading.
  const std::string content = "\n\n" + std::string(k_full) + "\n\n";
  // The page also holds a raw link and a second textarea; neither is used once the first textarea
  // reads.
  const std::string html = "<html><body>" + textarea(content) + "<a href=\"" + raw_href("abc123") +
                           "\">Raw</a><textarea name=\"gist[content]\">[]</textarea></body></html>";
  const auto out = extract(html);
  expect_info(out.info, k_full_info, "text area");
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           length_line(html),
                           found_line(content),
                           "[Update] Successfully parsed JSON from textarea",
                       }));
  // No raw fetch, as the textarea was enough.
  EXPECT_TRUE(requests().empty());
}

TEST_F(Extraction, TextAreaThatDoesNotReadIsLoggedAndPassedOver) {
  const std::string no_date = R"({"latest_version":"1.6.0","download_url":"u","release_notes":"r"})";
  // Entity-quoted keys, a missing field and an empty textarea each fail the reader; the error is
  // logged with its position and the search moves on.
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {R"({&quot;latest_version&quot;:&quot;1.6.0&quot;,&quot;download_url&quot;:&quot;u&quot;,)"
       R"(&quot;release_notes&quot;:&quot;r&quot;,&quot;published_date&quot;:&quot;d&quot;})",
       "key must be a string at line 1 column 2"},
      {no_date, "missing field `published_date` at line 1 column 65"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const std::string html = "<div>" + textarea(c.content) + "</div>";
    const auto out = extract(html);
    ASSERT_FALSE(out.info.has_value()) << c.content;
    // With no raw link and no compact object, the final error is the generic one, not the
    // textarea's.
    EXPECT_EQ(out.info.error(), "Could not extract JSON from Gist HTML page");
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             length_line(html),
                             found_line(c.content),
                             "[Update] Failed to parse JSON from textarea: " + c.error,
                             k_method_c_line,
                         }))
        << c.content;
  }
}

TEST_F(Extraction, EntityQuotedTextAreaFallsToTheRawFile) {
  const std::string content = R"({&quot;latest_version&quot;:&quot;9.9.9&quot;})";
  // The textarea's failure leads on to the raw link, and the raw file's JSON replaces the 9.9.9
  // written in the textarea.
  const std::string html = textarea(content) + "\n<a class=\"btn\" href=\"" + raw_href("0d5c9e") + "\">Raw</a>";
  const auto out = extract(html);
  expect_info(out.info, k_full_info, "raw file");
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           length_line(html),
                           found_line(content),
                           "[Update] Failed to parse JSON from textarea: key must be a string at line 1 column 2",
                           "[Update] Found raw URL in HTML href: " + raw_url("0d5c9e"),
                       }));
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, raw_href("0d5c9e"));
  // The raw file is fetched without a User-Agent header, unlike the page.
  EXPECT_FALSE(seen[0].has_user_agent);
}

TEST_F(Extraction, RawFileFailureEndsTheExtraction) {
  // The page also holds the compact object, which is never looked at once a raw link is found.
  const std::string html =
      "<a href=\"https://gist.github.com" + raw_href("ff00") + "\">Raw</a><pre>" + std::string(k_full) + "</pre>";
  // The link names another host, yet the fetch goes to raw_content_origin with the link's path, as
  // the expected URL shows. Each raw failure is returned as it is, and no compact-object search
  // follows.
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {404, "Not Found", "HTTP error: 404 Not Found"},
      {599, "", "HTTP error: 599 <unknown status code>"},
      {200, "{}", "Failed to parse JSON: missing field `latest_version` at line 1 column 2"},
      {200, std::string(k_full) + ",", "Failed to parse JSON: trailing characters at line 1 column 137"},
  };
  // A comma after the object is reported as trailing characters at column 137, one past its 136
  // bytes; status 599 has no standard reason phrase.
  for (const auto& c : cases) {
    m_raw_status = c.status;
    m_raw_body = c.body;
    const auto out = extract(html);
    ASSERT_FALSE(out.info.has_value()) << c.error;
    EXPECT_EQ(out.info.error(), c.error);
    // Only the length line and the found-link line, whatever the raw file's failure.
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{length_line(html), "[Update] Found raw URL in HTML href: " + raw_url("ff00")}));
  }
}

TEST_F(Extraction, UnreachableRawFile) {
  // A port on which nothing listens, so the raw fetch cannot connect; only the prefix and a
  // non-empty reason are checked.
  support::LoopbackServer closed;
  closed.start();
  m_settings.raw_content_origin = "http://" + closed.authority();
  closed.stop();
  const auto out = extract("<a href=\"" + raw_href("1234") + "\">Raw</a>");
  ASSERT_FALSE(out.info.has_value());
  EXPECT_TRUE(out.info.error().starts_with("Failed to fetch raw JSON: ")) << out.info.error();
  EXPECT_GT(out.info.error().size(), std::string_view("Failed to fetch raw JSON: ").size());
}

TEST_F(Extraction, LinksThatAreNoRawFileLink) {
  // Each link fails on one part: revisions with upper-case letters or a z, another file name, a
  // letter in place of the dot, another owner, or an owner that differs from the configured one.
  const struct {
    std::string owner;
    std::string link;
  } cases[] = {
      {k_owner, raw_href("ABC123")},
      {k_owner, raw_href("abcz")},
      {k_owner, fmt::format("/{}/{}/raw/abc123/setupvpn.sh", k_owner, k_id)},
      {k_owner, fmt::format("/{}/{}/raw/abc123/versionXjson", k_owner, k_id)},
      {k_owner, fmt::format("/other/{}/raw/abc123/version.json", k_id)},
      {k_owner, fmt::format("/{}/{}/raw/abc123/version.json", "Studvane", k_id)},
      // The owner is matched literally: its full stop is no wildcard.
      {"stud.vane", fmt::format("/studXvane/{}/raw/abc123/version.json", k_id)},
  };
  for (const auto& c : cases) {
    // The owner comes from the settings for each case; the id stays the compiled one.
    m_settings.update_page_owner = c.owner;
    const std::string html = "<a href=\"" + c.link + "\">Raw</a>";
    const auto out = extract(html);
    ASSERT_FALSE(out.info.has_value()) << c.link;
    EXPECT_EQ(out.info.error(), "Could not extract JSON from Gist HTML page");
    EXPECT_EQ(out.lines, (std::vector<std::string>{length_line(html), k_method_c_line})) << c.link;
  }
  // A rejected link is never fetched.
  EXPECT_TRUE(requests().empty());
}

TEST_F(Extraction, CompactObjectOnlyInItsExactForm) {
  // Values in the compact object are taken as written: escapes and entities stay undecoded, as the
  // expected fields show.
  const std::string compact =
      R"({"latest_version":"1.6.0","download_url":"https:\/\/example.test\/r","release_notes":"caf\u00e9 &amp; more\n","published_date":"2025"})";
  const std::string html = "<script>var x = " + compact + ";</script>";
  const auto out = extract(html);
  expect_info(out.info, {"1.6.0", R"(https:\/\/example.test\/r)", R"(caf\u00e9 &amp; more\n)", "2025"}, "compact");
  // No success line is printed for this route.
  EXPECT_EQ(out.lines, (std::vector<std::string>{length_line(html), k_method_c_line}));

  // Each differs from the exact form in one way: a space after the colon, a space after the brace,
  // key order, an extra member, an empty version, or entity-quoted quotes.
  const std::string near_misses[] = {
      R"({"latest_version": "1.6.0","download_url":"u","release_notes":"r","published_date":"d"})",
      R"({ "latest_version":"1.6.0","download_url":"u","release_notes":"r","published_date":"d"})",
      R"({"download_url":"u","latest_version":"1.6.0","release_notes":"r","published_date":"d"})",
      R"({"latest_version":"1.6.0","download_url":"u","release_notes":"r","published_date":"d","x":"y"})",
      R"({"latest_version":"","download_url":"u","release_notes":"r","published_date":"d"})",
      R"({&quot;latest_version&quot;:&quot;1.6.0&quot;,&quot;download_url&quot;:&quot;u&quot;})",
  };
  for (const auto& text : near_misses) {
    const auto miss = extract("<pre>" + text + "</pre>");
    ASSERT_FALSE(miss.info.has_value()) << text;
    EXPECT_EQ(miss.info.error(), "Could not extract JSON from Gist HTML page");
  }
}

// A saved page from the source tree's fixtures.
std::string real_gist_page() {
  return support::read_file(std::filesystem::path(STUDVANE_SOURCE_DIR) /
                            "tests/fixtures/realworld/gist/gist-page-2018-logged-out.html");
}

TEST_F(Extraction, RealPageWithoutUpdateInformation) {
  const std::string html = real_gist_page();
  // Owner and id set to those used by the page's own links.
  m_settings.update_page_owner = "Nklya";
  m_settings.update_page_id = "df07e99e63e4043e6a699060a7e30b66";
  const auto out = extract(html);
  ASSERT_FALSE(out.info.has_value());
  EXPECT_EQ(out.info.error(), "Could not extract JSON from Gist HTML page");
  // No textarea is reported found, and the page's Raw link names another file, so only the direct
  // search runs and fails.
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "[Update] Extracting JSON from Gist HTML (HTML length: 35591 chars)",
                           k_method_c_line,
                       }));
}

TEST_F(Extraction, RealPageRawButtonLeadsToTheRawFile) {
  // The page's own relative Raw link, as it would read for a file named version.json.
  std::string html = real_gist_page();
  // The page's Raw link points at another file; renaming it to version.json turns it into a raw
  // version link.
  const std::string file = "/raw/d5d572755ea811ac7d4e1b7b47d5f0c9527693b3/setupvpn.sh";
  const auto at = html.find(file);
  ASSERT_NE(at, std::string::npos);
  html.replace(at, file.size(), "/raw/d5d572755ea811ac7d4e1b7b47d5f0c9527693b3/version.json");
  m_settings.update_page_owner = "Nklya";
  m_settings.update_page_id = "df07e99e63e4043e6a699060a7e30b66";
  const auto out = extract(html);
  expect_info(out.info, k_full_info, "real page");
  // The length line and the found-link line; the raw URL keeps the page's own revision.
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_EQ(out.lines[1], "[Update] Found raw URL in HTML href: " + m_settings.raw_content_origin +
                              "/Nklya/df07e99e63e4043e6a699060a7e30b66/raw/d5d572755ea811ac7d4e1b7b47d5f0c9527693b3/"
                              "version.json");
  // Fetched exactly once.
  ASSERT_EQ(requests().size(), 1u);
}

}  // namespace
}  // namespace studvane
