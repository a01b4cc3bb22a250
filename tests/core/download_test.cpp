/*
 * Tests the bundle download against the fixture's loopback servers. A share server's pages lead to
 * a direct link, and a file server serves sized, chunked, redirecting and failing bodies.
 * ProgressCounter turns byte counts into the JSON progress payloads that run collects as events,
 * alongside the printed log. The cases separate failures before the temporary file exists, which
 * leave no events and no file, from failures after it, which leave a starting event, no completed
 * one and one file. The last case drives the same download through the headless runner.
 */
#include "core/download.hpp"

#include <sstream>

#include "core/download_fixture.hpp"
#include "core/download_links.hpp"

namespace studvane {
namespace {

// The expected values are what dividing first, multiplying by 100 in double and truncating give:
// 29 / 100 * 100 is just under 29, so 28. Anything at or above the total gives 100, and a zero
// total gives 0.
TEST(ProgressPercent, DoublePrecisionInThisOrder) {
  const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> cases[] = {
      {29, 100, 28}, {57, 100, 56}, {58, 100, 57}, {100, 100, 100},          {150, 100, 100},
      {0, 0, 0},     {5, 0, 0},     {1, 3, 33},    {999'999, 1'000'000, 99},
  };
  for (const auto& [downloaded, total, percent] : cases) {
    EXPECT_EQ(progress_percent(downloaded, total), percent) << downloaded << "/" << total;
  }
}

// Each whole percent of 10,000,000 bytes is 100,000 bytes. In 16,384-byte chunks, six reach 98,304
// and the seventh reaches 114,688, the first event. The 611 chunks give one event per percent, 100
// in all.
TEST(ProgressCounter, OneEventPerWholePercent) {
  ProgressCounter counter(10'000'000);
  EXPECT_EQ(counter.starting_payload(), R"({"progress":0,"status":"starting","total":10000000})");
  std::vector<std::string> events;
  for (std::uint64_t sent = 0; sent < 10'000'000; sent += 16'384) {
    if (auto event = counter.add(std::min<std::uint64_t>(16'384, 10'000'000 - sent))) events.push_back(*event);
  }
  ASSERT_EQ(events.size(), 100u);
  // The seventh chunk lifts the percent to 1; nothing is sent at 0.
  EXPECT_EQ(events.front(), R"({"downloaded":114688,"progress":1,"status":"downloading","total":10000000})");
  EXPECT_EQ(events.back(), R"({"downloaded":10000000,"progress":100,"status":"downloading","total":10000000})");
  EXPECT_EQ(counter.completed_payload(),
            R"({"downloaded":10000000,"progress":100,"status":"completed","total":10000000})");
}

// With no total, an event comes only when the running count lands on a multiple of 100,000. Here
// 60,000 sends nothing, 100,000 sends, 250,000 sends nothing, 300,000 sends and 300,001 sends
// nothing; the completed payload still says 100.
TEST(ProgressCounter, WithoutLengthOnlyExactMultiplesOf100000) {
  ProgressCounter counter(0);
  std::vector<std::string> events;
  for (const std::uint64_t chunk : {60'000, 40'000, 150'000, 50'000, 1}) {
    if (auto event = counter.add(chunk)) events.push_back(*event);
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{R"({"downloaded":100000,"progress":0,"status":"downloading","total":0})",
                                      R"({"downloaded":300000,"progress":0,"status":"downloading","total":0})"}));
  EXPECT_EQ(counter.completed_payload(), R"({"downloaded":300001,"progress":100,"status":"completed","total":0})");
}

// The share link redirects to a share page, the direct link is read from its download button, and
// that link redirects twice more to the body. The log must show each step in this order, and no
// temporary file may remain.
TEST_F(Download, ShareRedirectsAndDirectLinkInstallTheBundle) {
  const std::string link = m_share.url("/start");
  const auto got = run(link);
  ASSERT_TRUE(got.result) << got.result.error();
  EXPECT_EQ(support::read_file(m_game), body_bytes(0, 1'000'000));
  EXPECT_TRUE(temp_names().empty());

  // The logged length is the size of this markup, so it must match the share server's page
  // character for character.
  const std::string page_link = m_files.url("/followed");
  const std::string page_length =
      std::to_string(("<html><title>boot.bundle</title><a class=\"input popsok\" aria-label=\"Download file\" href=\"" +
                      page_link + "\" id=\"downloadButton\">Download (1 MB)</a></html>")
                         .size());
  EXPECT_EQ(got.out, "Downloading bundle from: " + link + "\n" +                                            //
                         "Following redirect to: " + m_share.url("/file/abc123/boot.bundle/file") + "\n" +  //
                         "MediaFire HTML page detected, extracting direct download URL...\n" +
                         "[MediaFire] Extracting download URL from HTML (length: " + page_length + " chars)\n" +
                         "[MediaFire] Found URL via aria-label method: " + page_link + "\n" +
                         "Extracted MediaFire direct download URL: " + page_link + "\n" +
                         "Following redirect to: " + m_files.url("/unfollowed/0") + "\n" + "Following redirect to: " +
                         m_files.url("/bytes/1000000") + "\n" + "Downloaded file size: 1000000 bytes (1.00 MB)\n");
  expect_event_rules(got.events, 1'000'000, true);
  EXPECT_EQ(got.events.back().second, R"({"downloaded":1000000,"progress":100,"status":"completed","total":1000000})");
}

// A body without a declared length reports total 0 and prints no size-mismatch warning.
TEST_F(Download, EventsOfALargerFileAndOfOneWithoutLength) {
  const auto sized = run(m_files.url("/bytes/2500000"));
  ASSERT_TRUE(sized.result) << sized.result.error();
  expect_event_rules(sized.events, 2'500'000, true);
  EXPECT_GE(sized.events.size(), 30u);  // about one per percent

  const auto unsized = run(m_files.url("/chunked/1234567"));
  ASSERT_TRUE(unsized.result) << unsized.result.error();
  expect_event_rules(unsized.events, 0, true);
  EXPECT_EQ(unsized.events.back().second, R"({"downloaded":1234567,"progress":100,"status":"completed","total":0})");
  EXPECT_EQ(unsized.out.find("Warning"), std::string::npos);
  EXPECT_EQ(support::read_file(m_game), body_bytes(0, 1'234'567));
}

// The smallest accepted body is 1,000,000 bytes. One byte less fails after its progress events,
// with no completed event and no bundle written. The log divides by 1,000,000 for MB, so the exact
// size prints 1.00 MB.
TEST_F(Download, SmallestAcceptedSize) {
  const auto small = run(m_files.url("/bytes/999999"));
  ASSERT_FALSE(small.result);
  EXPECT_EQ(
      small.result.error(),
      "Downloaded file is too small (999999 bytes, expected at least 1000000 bytes). This might be an error page. "
      "Please check the download URL.");
  expect_event_rules(small.events, 999'999, false);
  EXPECT_FALSE(fs::exists(m_game));

  const auto exact = run(m_files.url("/bytes/1000000"));
  ASSERT_TRUE(exact.result) << exact.result.error();
  EXPECT_NE(exact.out.find("Downloaded file size: 1000000 bytes (1.00 MB)\n"), std::string::npos);
}

// Paths read /declared/<declared length>/<actual bytes>. A warning appears only when the two
// differ by more than 1024 either way, so 1,001,025 against 1,000,000 warns and 1,001,024 does
// not.
TEST_F(Download, SizeMismatchWarnsBeyond1024Bytes) {
  const std::pair<std::string, bool> cases[] = {
      {"/declared/1001024/1000000", false},
      {"/declared/1001025/1000000", true},
      {"/declared/1000000/1001025", true},
      {"/declared/1000000/1001024", false},
  };
  for (const auto& [path, warned] : cases) {
    const auto got = run(m_files.url(path));
    ASSERT_TRUE(got.result) << path << ": " << got.result.error();
    const auto actual = path.substr(path.rfind('/') + 1);
    // Skips the 10 characters of "/declared/" and stops before the last slash.
    const auto declared = path.substr(10, path.rfind('/') - 10);
    const std::string warning =
        fmt::format("Warning: Downloaded size ({}) doesn't match expected size ({})\n", actual, declared);
    EXPECT_EQ(got.out.find(warning) != std::string::npos, warned) << path << "\n" << got.out;
    EXPECT_NE(got.out.find("Downloaded file size: " + actual + " bytes (1.00 MB)\n"), std::string::npos) << got.out;
  }
}

// An upper-case HTML type is not treated as a page: the 32-byte body is taken as the file and
// fails the size check instead.
TEST_F(Download, UpperCaseHtmlTypeIsTakenAsTheFile) {
  const auto got = run(m_files.url("/upper-html"));
  ASSERT_FALSE(got.result);
  EXPECT_TRUE(got.result.error().starts_with("Downloaded file is too small (32 bytes")) << got.result.error();
  EXPECT_EQ(got.out.find("HTML page detected"), std::string::npos);
}

// Each /unfollowed/N needs N + 1 redirects to reach the body. Ten are followed, but an eleventh is
// not, and its 300 answer fails the download before any event.
TEST_F(Download, RedirectsLeftToTheDownload) {
  const auto ten = run(m_files.url("/unfollowed/9"));
  ASSERT_TRUE(ten.result) << ten.result.error();
  std::size_t hops = 0;
  for (std::size_t at = ten.out.find("Following redirect to: "); at != std::string::npos;
       at = ten.out.find("Following redirect to: ", at + 1)) {
    ++hops;
  }
  EXPECT_EQ(hops, 10u);

  const auto eleven = run(m_files.url("/unfollowed/10"));
  ASSERT_FALSE(eleven.result);
  EXPECT_EQ(eleven.result.error(), "Download failed with status: 300 Multiple Choices");
  EXPECT_TRUE(eleven.events.empty());
}

// An empty out_part is found at offset 0 of any log, so it checks nothing.
struct FailureCase {
  std::string_view name;
  std::string link;
  std::string error_start;
  std::string_view out_part = {};
};

TEST_F(Download, FailuresBeforeTheFile) {
  // Starting and then stopping a server leaves a loopback address where nothing listens, which
  // gives a refused connection.
  LoopbackServer closed;
  closed.start();
  const std::string closed_link = closed.url("/bytes/1000000");
  closed.stop();
  // A share page whose download button leads to the target.
  const auto via = [this](const std::string& target) {
    std::string query;
    for (const unsigned char c : target) query += fmt::format("%{:02X}", c);
    return m_share.url("/to?u=" + query);
  };
  const FailureCase cases[] = {
      {"refused connection", closed_link, "Error downloading bundle: "},
      {"relative location", m_files.url("/relative"),
       "Error following redirect: ", "Following redirect to: /bytes/1000000\n"},
      {"location with a byte outside the visible range", m_files.url("/odd-location"),
       "Error following redirect: ", "Following redirect to: \n"},
      {"status", m_files.url("/status/404"), "Download failed with status: 404 Not Found"},
      {"status without a phrase", m_files.url("/status/599"), "Download failed with status: 599 <unknown status code>"},
      {"redirect without location", m_files.url("/no-location"), "Download failed with status: 302 Found"},
      {"page off the file host", m_files.url("/html"),
       "Download URL returned HTML instead of file. Please check the URL is a direct download link."},
      {"page cut off", m_share.url("/cut-page"), "Error reading HTML response: "},
      {"page that never ends", m_share.url("/endless-page"),
       "Error reading HTML response: response too large: more than 33554432 bytes"},
      {"page without any link", m_share.url("/nothing"),
       "Failed to extract MediaFire download URL: Could not find MediaFire direct download URL in HTML. Please ensure "
       "the URL is a direct download link.",
       "[MediaFire] HTML sample (first 1000 chars): <html>no links at all</html>\n"},
      // The built link is https; the download host here speaks plain http.
      {"built direct link fails", m_share.url("/file/ff11/pack.bundle/file"),
       "Error downloading from direct URL: ", "Constructed direct URL from original URL: https://"},
      {"direct status", via(m_files.url("/status/410")), "Direct download failed with status: 410 Gone"},
      {"direct redirect", via(m_files.url("/relative")), "Error following redirect: "},
      {"direct page", via(m_files.url("/html")),
       "Direct download URL still returned HTML. The MediaFire link may be invalid or expired."},
  };
  // Each of these fails before the temporary file is made, so no progress event is sent and no
  // temporary file exists. Where the expected start ends in a colon and space, some detail must
  // follow it.
  for (const auto& c : cases) {
    const auto got = run(c.link);
    ASSERT_FALSE(got.result) << c.name;
    EXPECT_TRUE(got.result.error().starts_with(c.error_start)) << c.name << ": " << got.result.error();
    if (c.error_start.ends_with(": ")) {
      EXPECT_GT(got.result.error().size(), c.error_start.size()) << c.name;
    }
    EXPECT_TRUE(got.out.starts_with("Downloading bundle from: " + c.link + "\n")) << c.name;
    EXPECT_NE(got.out.find(c.out_part), std::string::npos) << c.name << "\n" << got.out;
    EXPECT_TRUE(got.events.empty()) << c.name;
    EXPECT_TRUE(temp_names().empty()) << c.name;
  }
}

// These fail once the temporary file exists: a starting event is sent and completed never is.
// expect_one_left gets the time taken before the run.
TEST_F(Download, FailuresWhileSavingLeaveTheTemporaryFile) {
  struct SavingFailure {
    std::string_view name;
    std::string path;
    std::string error_start;
    std::string_view error_part = {};
    DownloadLimits limits = {};
  };
  // The slow body is cut off by a 700 ms timeout rather than the default limits.
  const SavingFailure cases[] = {
      {"cut off", "/cut/2000000/1000000", "Error reading download stream: ", "bytes remaining"},
      {"time-out in the body",
       "/slow",
       "Error reading download stream: ",
       "timed out",
       {.timeout = std::chrono::milliseconds(700)}},
      {"too small", "/bytes/999999", "Downloaded file is too small (999999 bytes"},
  };
  for (const auto& c : cases) {
    const std::time_t before = clock_seconds();
    const Outcome got = run(m_files.url(c.path), true, c.limits);
    ASSERT_FALSE(got.result) << c.name;
    EXPECT_TRUE(got.result.error().starts_with(c.error_start)) << c.name << ": " << got.result.error();
    EXPECT_NE(got.result.error().find(c.error_part), std::string::npos) << c.name << ": " << got.result.error();
    ASSERT_FALSE(got.events.empty()) << c.name;
    EXPECT_NE(got.events.front().second.find("\"starting\""), std::string::npos) << c.name;
    for (const auto& event : got.events) EXPECT_EQ(event.second.find("completed"), std::string::npos) << c.name;
    expect_one_left(c.name, before);
  }

  const std::time_t before = clock_seconds();
  // A folder in the bundle's place makes the final copy fail after the completed event has been
  // sent.
  fs::create_directories(m_game);  // a folder where the bundle should be
  const auto got = run(m_files.url("/bytes/1000000"));
  ASSERT_FALSE(got.result);
  EXPECT_EQ(got.result.error(), "Error copying downloaded file: Is a directory");
  expect_event_rules(got.events, 1'000'000, true);
  expect_one_left("copy", before);
}

// Runs the headless runner on a settings file whose table links the Linked collection to the share
// server. TMPDIR points at the fixture's temporary folder, so temp_names sees anything left
// behind. The game's existing bundle must survive as <bundle name>.backup.
TEST_F(Download, InstallsALinkedCollectionThroughTheHeadlessRunner) {
  const fs::path work = m_root / "work";
  fs::create_directories(work / "Collections" / "Linked");
  support::write_file(m_game, "game's own");
  const std::string link = m_share.url("/start");
  const nlohmann::json settings = {
      {"file_host_domain", m_settings.file_host_domain},
      {"file_host_download_host", m_settings.file_host_download_host},
      {"link_key", "loopback key"},
      {"download_links",
       nlohmann::json::array({nlohmann::json::array({"Linked", encipher_link(link, "loopback key")})})},
  };
  support::write_file(work / "settings.json", settings.dump());
  const nlohmann::json args = {{"collectionName", "Linked"}, {"installDirectory", m_game.parent_path().string()}};

  const auto run =
      support::run_invoke({"--settings", (work / "settings.json").string(), "install_collection", args.dump()}, work,
                          {{"TMPDIR", m_temp.string()}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(support::read_file(m_game), body_bytes(0, 1'000'000));
  EXPECT_EQ(support::read_file(m_game.parent_path() / (std::string(k_bundle_name) + ".backup")), "game's own");
  EXPECT_TRUE(temp_names().empty());
  EXPECT_TRUE(run.out.starts_with("Downloading bundle from: " + link + "\n")) << run.out;
  EXPECT_TRUE(run.out.ends_with("Downloaded file size: 1000000 bytes (1.00 MB)\n")) << run.out;

  // The runner prints the download log on standard output. Standard error gets one line per
  // progress event, then a final ok line carrying the JSON answer.
  std::vector<std::pair<std::string, std::string>> events;
  std::string last;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view prefix = "event download-progress ";
    if (line.starts_with(prefix)) events.emplace_back("download-progress", line.substr(prefix.size()));
    last = line;
  }
  expect_event_rules(events, 1'000'000, true);
  EXPECT_EQ(events.back().second, R"({"downloaded":1000000,"progress":100,"status":"completed","total":1000000})");
  ASSERT_TRUE(last.starts_with("ok ")) << run.err;
  const auto answer = nlohmann::json::parse(last.substr(3));
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["message"], "Successfully downloaded and installed collection: Linked");
  EXPECT_EQ(answer["installed_collection"], "Linked");
}

}  // namespace
}  // namespace studvane
