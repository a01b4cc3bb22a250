/*
 * Runs the check_for_updates command against a loopback server that plays both the update page and
 * its raw version file, then checks the JSON record it answers with and the [Update] lines it
 * prints. The UpdateCheck fixture serves whatever m_page and m_raw hold when each request arrives.
 * A test therefore edits those replies and calls check(), which hands the command a copy of
 * m_settings pointing at the server. Each request's User-Agent is logged under a mutex for later
 * assertions. Check failures land in the record's error field, while a page body that cannot be
 * read rejects the call itself.
 */
#include "core/update_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/build_settings.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

// Both paths are built from the compiled owner and id, so the loopback server answers where the
// configured page would sit; the raw path adds a revision and the version.json file name.
const std::string k_page_path = fmt::format("/{}/{}", config::k_update_page_owner, config::k_update_page_id);
const std::string k_raw_path = k_page_path + "/raw/5e1f/version.json";
const std::string k_checking = "[Update] Checking for updates. Current version: 1.5.0";

std::string info_json(std::string_view version) {
  return fmt::format(
      R"({{"latest_version":"{}","download_url":"https://example.test/studvane-{}.zip","release_notes":"Notes for {}","published_date":"2025-06-01"}})",
      version, version, version);
}

// The newline before and after the JSON belong to the textarea text, which is why the expected
// length line adds 2 to the JSON's size.
std::string page_with_textarea(std::string_view json) {
  return fmt::format("<html><body><textarea name=\"gist[content]\" readonly>\n{}\n</textarea></body></html>", json);
}

// Expected record of a failed check: no update and every release field null. The error goes
// through nlohmann::json so any quotes in it are escaped as the record writes them.
std::string failed_record(std::string_view error) {
  return fmt::format(
      R"({{"has_update":false,"current_version":"1.5.0","latest_version":null,"download_url":null,"release_notes":null,"error":{}}})",
      nlohmann::json(error).dump());
}

const std::string k_no_update =
    R"({"has_update":false,"current_version":"1.5.0","latest_version":null,"download_url":null,"release_notes":null,"error":null})";

// The update page and its raw file on loopback.
class UpdateCheck : public ::testing::Test {
 protected:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "text/html; charset=utf-8";
  };
  struct Checked {
    Answer answer;
    std::vector<std::string> lines;
  };

  void SetUp() override {
    // Takes a pointer to the member Reply, not a copy, so the handler reads m_page or m_raw at
    // request time and tests may change them after the routes are registered.
    const auto serve = [this](Reply UpdateCheck::* reply) {
      return [this, reply](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(m_mutex);
        // A missing header is logged as (none), which sets it apart from an empty value.
        m_user_agents.push_back(request.has_header("User-Agent") ? request.get_header_value("User-Agent") : "(none)");
        response.status = (this->*reply).status;
        response.set_content((this->*reply).body, (this->*reply).content_type);
      };
    };
    m_server.server().Get(k_page_path, serve(&UpdateCheck::m_page));
    m_server.server().Get(k_raw_path, serve(&UpdateCheck::m_raw));
    m_server.start();
    m_settings = compiled_settings();
    m_settings.update_page_url = m_server.url(k_page_path);
    m_settings.raw_content_origin = "http://" + m_server.authority();
  }

  // Each call gets its own shared copy of m_settings, so edits made before a call take effect for
  // that call only.
  Checked check() {
    const auto printed = support::call_command_printed("check_for_updates", nlohmann::json::object(),
                                                       std::make_shared<const Settings>(m_settings));
    return {printed.result.answer, support::split_lines(printed.out)};
  }
  std::vector<std::string> user_agents() {
    std::lock_guard lock(m_mutex);
    return m_user_agents;
  }

  support::LoopbackServer m_server;
  Settings m_settings;
  std::mutex m_mutex;
  Reply m_page;
  Reply m_raw;
  std::vector<std::string> m_user_agents;
};

TEST_F(UpdateCheck, PublishedVersionAgainstRunningOne) {
  const struct {
    std::string published;
    std::string comparison;
    std::string record;
  } cases[] = {
      {"1.6.0", "comparison=1, has_update=true",
       R"({"has_update":true,"current_version":"1.5.0","latest_version":"1.6.0","download_url":"https://example.test/studvane-1.6.0.zip","release_notes":"Notes for 1.6.0","error":null})"},
      {"1.5.0", "comparison=0, has_update=false", k_no_update},
      {"1.4.0", "comparison=-1, has_update=false", k_no_update},
      {"v2.0", "comparison=-1, has_update=false", k_no_update},
  };
  // One page serves every case, its body replaced each time; the expected comparison for v2.0 is
  // -1, so the leading v does not make it newer than 1.5.0.
  for (const auto& c : cases) {
    const std::string json = info_json(c.published);
    m_page.body = page_with_textarea(json);
    const auto checked = check();
    ASSERT_TRUE(checked.answer.ok) << checked.answer.text;
    EXPECT_EQ(checked.answer.text, c.record);
    EXPECT_EQ(checked.lines,
              (std::vector<std::string>{
                  k_checking,
                  fmt::format("[Update] Extracting JSON from Gist HTML (HTML length: {} chars)", m_page.body.size()),
                  fmt::format("[Update] Found JSON in textarea, length: {} chars", json.size() + 2),
                  "[Update] Successfully parsed JSON from textarea",
                  fmt::format("[Update] Successfully parsed update info: version={}, download_url="
                              "https://example.test/studvane-{}.zip",
                              c.published, c.published),
                  fmt::format("[Update] Version comparison: current=1.5.0, latest={}, {}", c.published, c.comparison),
              }))
        << c.published;
  }
  // One page request per case and none for the raw file, as the textarea always reads; each
  // carries the updater's User-Agent.
  EXPECT_EQ(user_agents(), std::vector<std::string>(4, "Studvane-Updater/1.0"));
}

TEST_F(UpdateCheck, FailedChecksAreAnsweredInTheRecord) {
  const std::string raw_link_page = "<a href=\"" + k_raw_path + "\">Raw</a>";
  // The first two cases fail on the page's status and the third finds nothing to extract. The last
  // two get past the page and fail on the raw file; the fifth drops the opening brace, so the
  // reader meets "latest_version", 16 bytes, as the whole value.
  const struct {
    Reply page;
    Reply raw;
    std::string error;
  } cases[] = {
      {{404, "Not here"}, {}, "HTTP error: 404 Not Found"},
      {{503, ""}, {}, "HTTP error: 503 Service Unavailable"},
      {{200, "<html>nothing</html>"}, {}, "Failed to parse update info: Could not extract JSON from Gist HTML page"},
      {{200, raw_link_page}, {500, "oops"}, "Failed to parse update info: HTTP error: 500 Internal Server Error"},
      {{200, raw_link_page},
       {200, info_json("1.6.0").substr(1)},
       "Failed to parse update info: Failed to parse JSON: invalid type: string \"latest_version\", expected struct "
       "UpdateInfo at line 1 column 16"},
  };
  for (const auto& c : cases) {
    m_page = c.page;
    m_raw = c.raw;
    const auto checked = check();
    // A failed check still answers ok; the failure lives only in the record's error field.
    ASSERT_TRUE(checked.answer.ok) << checked.answer.text;
    EXPECT_EQ(checked.answer.text, failed_record(c.error));
    ASSERT_FALSE(checked.lines.empty());
    EXPECT_EQ(checked.lines.front(), k_checking);
    const std::string prefix = "Failed to parse update info: ";
    // Extraction failures print one more line with the inner reason, while an HTTP error on the
    // page prints nothing after the opening line.
    if (c.error.starts_with(prefix)) {
      EXPECT_EQ(checked.lines.back(), "[Update] Failed to extract JSON from HTML: " + c.error.substr(prefix.size()));
    } else {
      EXPECT_EQ(checked.lines.size(), 1u) << c.error;
    }
  }
  // The raw file is asked for without any User-Agent.
  const auto agents = user_agents();
  // Five page requests plus raw requests from the last two cases arrive as page, page, page, page,
  // raw, page, raw, so the raw ones sit at indices 4 and 6.
  ASSERT_EQ(agents.size(), 7u);
  EXPECT_EQ(agents[4], "(none)");
  EXPECT_EQ(agents[6], "(none)");
}

TEST_F(UpdateCheck, UnreachablePage) {
  // Starting and then stopping a server yields a URL on which nothing listens. Only the error's
  // prefix and that some reason follows it are checked.
  support::LoopbackServer closed;
  closed.start();
  m_settings.update_page_url = closed.url(k_page_path);
  closed.stop();
  const auto checked = check();
  ASSERT_TRUE(checked.answer.ok) << checked.answer.text;
  const auto record = nlohmann::json::parse(checked.answer.text);
  EXPECT_EQ(record["has_update"], false);
  EXPECT_EQ(record["current_version"], "1.5.0");
  EXPECT_TRUE(record["latest_version"].is_null());
  const std::string error = record["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("Failed to fetch Gist page: ")) << error;
  EXPECT_GT(error.size(), std::string_view("Failed to fetch Gist page: ").size());
  EXPECT_EQ(checked.lines, std::vector<std::string>{k_checking});
}

TEST_F(UpdateCheck, PageBodyCutShortRejectsTheCall) {
  m_server.stop();
  support::LoopbackServer cut;
  cut.server().Get(k_page_path, [](const httplib::Request&, httplib::Response& response) {
    // Announces 1000 bytes but writes six, then refuses the next chunk at offset 6, so the
    // transfer ends short of its stated length.
    response.set_content_provider(1000, "text/html", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("<html>", 6);
      return true;
    });
  });
  cut.start();
  m_settings.update_page_url = cut.url(k_page_path);
  const auto checked = check();
  // Unlike an HTTP error, a page body that cannot be read fails the call itself, with no record.
  EXPECT_FALSE(checked.answer.ok);
  EXPECT_TRUE(checked.answer.text.starts_with("Failed to read HTML: ")) << checked.answer.text;
  EXPECT_EQ(checked.lines, std::vector<std::string>{k_checking});
}

// The page and the raw file from a server that never stops sending, without a length.
class EndlessServer {
 public:
  EndlessServer() {
    // Both routes stream a body with no length that never ends, so only the client's size limit
    // stops the read.
    const auto endless = [](const httplib::Request&, httplib::Response& response) {
      support::send_endless_body(response, "text/html");
    };
    m_server.server().Get(k_page_path, endless);
    m_server.server().Get(k_raw_path, endless);
    m_server.start();
  }
  support::LoopbackServer& server() { return m_server; }

 private:
  support::LoopbackServer m_server;
};

const std::string k_too_large = "response too large: more than 33554432 bytes";

TEST_F(UpdateCheck, EndlessBodiesFailAsUnreadable) {
  EndlessServer endless;
  const std::string page = m_settings.update_page_url;
  m_settings.update_page_url = endless.server().url(k_page_path);
  auto checked = check();
  EXPECT_FALSE(checked.answer.ok);
  EXPECT_EQ(checked.answer.text, "Failed to read HTML: " + k_too_large);
  EXPECT_EQ(checked.lines, std::vector<std::string>{k_checking});

  // Second half: the fixture's page with a Raw link and the endless server as raw origin. The same
  // size limit on the raw body is reported inside the record, under the JSON parse error.
  m_settings.update_page_url = page;
  m_settings.raw_content_origin = "http://" + endless.server().authority();
  m_page.body = "<a href=\"" + k_raw_path + "\">Raw</a>";
  checked = check();
  ASSERT_TRUE(checked.answer.ok) << checked.answer.text;
  EXPECT_EQ(checked.answer.text, failed_record("Failed to parse update info: Failed to parse JSON: " + k_too_large));
}

TEST_F(UpdateCheck, PageTextIsDecodedByItsCharset) {
  // The single byte 0xE9 is not valid UTF-8 alone; served with an ISO-8859-1 charset it must be
  // converted, and the record carries its two-byte UTF-8 form.
  m_page.body = page_with_textarea(R"({"latest_version":"1.6.0","download_url":"u","release_notes":"caf)"
                                   "\xe9"
                                   R"(","published_date":"d"})");
  m_page.content_type = "text/html; charset=ISO-8859-1";
  const auto checked = check();
  ASSERT_TRUE(checked.answer.ok) << checked.answer.text;
  EXPECT_EQ(nlohmann::json::parse(checked.answer.text)["release_notes"], "caf\xc3\xa9");
}

TEST_F(UpdateCheck, HeadlessRunnerWithSettingsFile) {
  m_page.body = page_with_textarea(info_json("1.6.0"));
  support::TempDir dir;
  support::write_file(dir / "settings.json", nlohmann::json{{"update_page_url", m_settings.update_page_url},
                                                            {"raw_content_origin", m_settings.raw_content_origin}}
                                                 .dump());
  // Runs the command-line entry point as its own process, which learns the loopback URLs only from
  // the settings file.
  const auto run = support::run_invoke({"--settings", (dir / "settings.json").string(), "check_for_updates"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The answer goes to stderr as one line prefixed ok; the [Update] lines go to stdout.
  EXPECT_EQ(
      support::split_lines(run.err),
      std::vector<std::string>{
          R"(ok {"has_update":true,"current_version":"1.5.0","latest_version":"1.6.0","download_url":"https://example.test/studvane-1.6.0.zip","release_notes":"Notes for 1.6.0","error":null})"});
  const auto lines = support::split_lines(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;
  EXPECT_EQ(lines[0], k_checking);
  EXPECT_EQ(lines[3], "[Update] Successfully parsed JSON from textarea");
  EXPECT_EQ(lines[4],
            "[Update] Successfully parsed update info: version=1.6.0, "
            "download_url=https://example.test/studvane-1.6.0.zip");
  EXPECT_EQ(lines[5], "[Update] Version comparison: current=1.5.0, latest=1.6.0, comparison=1, has_update=true");
}

}  // namespace
}  // namespace studvane
