/*
 * Tests the HTTP client against a loopback server whose routes each provoke one behaviour: header
 * lookup, charset decoding, the user agent, redirect handling, address checks, streaming in
 * chunks, the cap on whole-body reads, time-outs, bodies cut short and proxies taken from the
 * environment or a .env file. The `HttpClient` fixture registers every route in `SetUp` and starts
 * the server afterwards; `TearDown` opens the gate before stopping the server so a handler still
 * parked in "/held" is released. A response comes back once its head has arrived and its body is
 * read later, in chunks through `next_chunk` or whole through `text` and `bytes`.
 */
#include "core/http.hpp"

#include <gtest/gtest.h>

#include "core/dotenv.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace studvane::http {
namespace {

using support::Gate;
using support::LoopbackServer;
using support::ScopedEnv;

// `Client::create` returns either a client or an error text; throwing on error makes a setup
// failure end the test at once.
Client make_client(ClientOptions options = {}) {
  auto client = Client::create(std::move(options));
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

// A known code gets its standard reason phrase; codes without one, here 306 and 599, get "<unknown
// status code>".
TEST(StatusLine, StandardPhraseOrUnknown) {
  const std::pair<int, std::string> cases[] = {
      {200, "200 OK"},
      {300, "300 Multiple Choices"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {503, "503 Service Unavailable"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, line] : cases) EXPECT_EQ(status_line(code), line);
}

// The text comes back unchanged only if every byte is visible ASCII, a space or a tab; one byte of
// 0x80 or above, DEL or any other control byte empties the whole value.
TEST(HeaderText, OnlyVisibleAsciiSpaceAndTab) {
  EXPECT_EQ(header_text("http://a/b c\td"), "http://a/b c\td");
  EXPECT_EQ(header_text("http://a/\x80"), "");
  EXPECT_EQ(header_text("a\x7f"), "");
  EXPECT_EQ(header_text("a\x01"), "");
}

// A header sent twice, with two values. Which of them the server library writes first is its own
// choice (versions differ): the first of them in its header container.
void set_twice(httplib::Response& res) {
  res.set_header("X-Twice", "first");
  res.set_header("X-Twice", "second");
}

// Each test gets a fresh server with every route and a closed gate.
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = m_server.server();
    s.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      set_twice(res);
      res.set_content("hello", "text/plain");
    });
    s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("caf\xE9", "text/html; Charset=\"ISO-8859-1\"");
    });
    s.Get("/broken-utf8", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "a\xFF"
          "b",
          "text/plain");
    });
    s.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.has_header("User-Agent") ? "UA=" + req.get_header_value("User-Agent") : "none", "text/plain");
    });
    // /hop/N answers with N relative redirects before "arrived"; /hop/10 takes ten.
    s.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("arrived", "text/plain");
        return;
      }
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(left - 1));  // relative: the client resolves it
    });
    // Answers with whatever status the path names, always with a Location and a body, so each test
    // can see which statuses the client follows.
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", "/plain");
      res.set_content("body of the redirect", "text/plain");
    });
    // The Location holds non-ASCII UTF-8 bytes.
    s.Get("/odd-location", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/pl\xC3\xA4in");
    });
    // Sends 8 MiB with a declared length in blocks of at most 1 MiB, byte n being n % 251, so the
    // reader can check order and position across chunk boundaries.
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      const std::size_t size = 8 << 20;
      res.set_content_provider(size, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::string block(std::min<std::size_t>(length, 1 << 20), '\0');
                                 for (std::size_t i = 0; i < block.size(); ++i) {
                                   block[i] = static_cast<char>((offset + i) % 251);
                                 }
                                 return sink.write(block.data(), block.size());
                               });
    });
    // Chunked transfer with no declared length: three blocks of 100,000 bytes, then end at offset
    // 300,000.
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 300'000) {
          sink.done();
          return true;
        }
        const std::string block(100'000, 'c');
        return sink.write(block.data(), block.size());
      });
    });
    // A page that never ends, with no length declared.
    s.Get("/endless",
          [](const httplib::Request&, httplib::Response& res) { support::send_endless_body(res, "text/html"); });
    // A body of the length in the path, declared up front and filled with 's'.
    s.Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content_provider(std::stoul(req.matches[1]), "text/html",
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 const std::string block(std::min<std::size_t>(length, 1 << 16), 's');
                                 return sink.write(block.data(), block.size());
                               });
    });
    // Declares 200,000 bytes, sends one block of 50,000, then fails the provider, which leaves
    // 150,000 bytes unsent.
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(200'000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 50'000) return false;  // drops the connection
                                 const std::string block(50'000, 'x');
                                 return sink.write(block.data(), block.size());
                               });
    });
    // Sends 5 of 10 bytes at once, then waits on the gate for up to 10 seconds before the rest;
    // the gate is only opened in `TearDown`, so the client's time-out fires first.
    s.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(10, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write("12345", 5);
                                 m_gate.wait(std::chrono::seconds(10));
                                 return sink.write("67890", 5);
                               });
    });
    // Matches the absolute-form target a proxy receives; a host under .invalid never resolves, so
    // this route can only be reached through the proxy.
    s.Get(R"(http://proxied\.invalid/.*)",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("via proxy", "text/plain"); });
    m_server.start();
  }
  void TearDown() override {
    m_gate.open();
    m_server.stop();
  }

  LoopbackServer m_server;
  Gate m_gate;
};

// Header names are matched regardless of case, and a header sent twice yields the first value held
// by the server library's container, taken here from a local response built the same way.
TEST_F(HttpClient, StatusHeadersLengthAndText) {
  Client client = make_client();
  auto response = client.get(m_server.url("/plain"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200);
  httplib::Response sent;
  set_twice(sent);
  ASSERT_EQ(sent.headers.count("X-Twice"), 2u);
  EXPECT_EQ(response->header("x-twice"), sent.headers.equal_range("X-Twice").first->second);
  EXPECT_EQ(response->header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(response->header("x-missing"), std::nullopt);
  EXPECT_EQ(response->content_length(), 5u);
  EXPECT_EQ(response->text(), "hello");
}

// A charset parameter, even with an odd-case name and a quoted value, selects the decoding:
// Latin-1 0xE9 becomes UTF-8 C3 A9. With no charset the body is read as UTF-8 and an invalid byte
// becomes U+FFFD (EF BF BD), while `bytes` returns the raw 0xFF.
TEST_F(HttpClient, TextDecodesByDeclaredCharsetElseUtf8Lossy) {
  Client client = make_client();
  auto latin = client.get(m_server.url("/latin1"));
  ASSERT_TRUE(latin) << latin.error();
  EXPECT_EQ(latin->text(), "caf\xC3\xA9");

  auto broken = client.get(m_server.url("/broken-utf8"));
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ(broken->text(),
            "a\xEF\xBF\xBD"
            "b");

  auto raw = client.get(m_server.url("/broken-utf8"));
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->bytes(),
            "a\xFF"
            "b");
}

// The client sends no User-Agent header at all unless the option sets one.
TEST_F(HttpClient, UserAgentOnlyWhenSet) {
  auto without = make_client().get(m_server.url("/agent"));
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(without->text(), "none");

  auto with = make_client({.user_agent = "Probe/1.0"}).get(m_server.url("/agent"));
  ASSERT_TRUE(with) << with.error();
  EXPECT_EQ(with->text(), "UA=Probe/1.0");
}

// /hop/10 needs ten redirects and succeeds; /hop/11 needs eleven and fails with the limit message.
TEST_F(HttpClient, FollowsTenRedirectsAndRefusesTheEleventh) {
  Client client = make_client();
  auto ten = client.get(m_server.url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->status(), 200);
  EXPECT_EQ(ten->text(), "arrived");

  auto eleven = client.get(m_server.url("/hop/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "Maximum (10) redirects followed");
}

// 301, 302, 303, 307 and 308 are followed to /plain; other 3xx statuses come back as they are,
// with their Location. A 302 whose Location holds non-ASCII bytes is also returned unfollowed,
// with those bytes intact.
TEST_F(HttpClient, OtherRedirectStatusesReachTheCaller) {
  Client client = make_client();
  for (const int followed : {301, 302, 303, 307, 308}) {
    auto response = client.get(m_server.url("/status/" + std::to_string(followed)));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), 200) << followed;
  }
  for (const int kept : {300, 304, 305, 306, 399}) {
    auto response = client.get(m_server.url("/status/" + std::to_string(kept)));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), kept);
    EXPECT_EQ(response->header("location"), "/plain");
  }
  auto odd = client.get(m_server.url("/odd-location"));
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->status(), 302);
  EXPECT_EQ(odd->header("Location"), "/pl\xC3\xA4in");
}

// Empty, relative, scheme-less, ftp and file addresses are all refused with a non-empty error
// before any request is made.
TEST_F(HttpClient, RefusesRelativeAndNonHttpAddresses) {
  Client client = make_client();
  const std::string addresses[] = {"", "/plain", "127.0.0.1/plain", "ftp://" + m_server.authority() + "/plain",
                                   "file:///etc/hostname"};
  for (const auto& address : addresses) {
    auto response = client.get(address);
    ASSERT_FALSE(response) << address;
    EXPECT_FALSE(response.error().empty());
  }
}

// Starting and then stopping a server yields an address with nothing listening; "onnect" matches
// the error text whether it writes "connect" or "Connect".
TEST_F(HttpClient, ConnectionFailureIsAnError) {
  LoopbackServer closed;
  closed.start();
  const std::string address = closed.url("/nothing");
  closed.stop();
  auto response = make_client().get(address);
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("onnect"), std::string::npos) << response.error();
}

// `next_chunk` returns an error, a chunk, or nullopt once the body has ended. The whole 8 MiB must
// arrive in order, with no chunk above 64 KiB, and a call after the end must give nullopt again.
TEST_F(HttpClient, StreamsInBoundedChunks) {
  auto response = make_client().get(m_server.url("/big"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->content_length(), std::uint64_t{8 << 20});
  std::uint64_t total = 0;
  std::size_t largest = 0;
  bool pattern_ok = true;
  for (;;) {
    auto chunk = response->next_chunk();
    ASSERT_TRUE(chunk) << chunk.error();
    if (!*chunk) break;
    for (std::size_t i = 0; i < (*chunk)->size(); ++i) {
      pattern_ok = pattern_ok && (*chunk)->at(i) == static_cast<char>((total + i) % 251);
    }
    total += (*chunk)->size();
    largest = std::max(largest, (*chunk)->size());
  }
  EXPECT_EQ(total, std::uint64_t{8 << 20});
  EXPECT_TRUE(pattern_ok);
  EXPECT_LE(largest, std::size_t{64 * 1024});
  auto after = response->next_chunk();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, std::nullopt);
}

// With no declared length `content_length` is nullopt, yet `bytes` still gathers all 300,000
// bytes.
TEST_F(HttpClient, ChunkedBodyHasNoDeclaredLength) {
  auto response = make_client().get(m_server.url("/chunked"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->content_length(), std::nullopt);
  auto body = response->bytes();
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->size(), 300'000u);
}

// Whole-body reads stop at `k_max_whole_body`, 33554432 bytes by the message: a body of exactly
// that size fits, one byte more fails, and so does the endless page, through both `text` and
// `bytes`. The 60 second time-out leaves room to move 32 MiB.
TEST_F(HttpClient, WholeBodyReadsStopPastTheirLimit) {
  const std::string too_large = "response too large: more than 33554432 bytes";
  const struct {
    std::string path;
    bool fits;
  } cases[] = {
      {"/sized/33554432", true},
      {"/sized/33554433", false},
      {"/endless", false},
  };
  Client client = make_client({.user_agent = std::nullopt, .timeout = std::chrono::seconds(60)});
  for (const auto& c : cases) {
    for (const bool as_text : {true, false}) {
      SCOPED_TRACE(c.path + (as_text ? " as text" : " as bytes"));
      auto response = client.get(m_server.url(c.path));
      ASSERT_TRUE(response) << response.error();
      const auto body = as_text ? response->text() : response->bytes();
      if (c.fits) {
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(body->size(), k_max_whole_body);
      } else {
        ASSERT_FALSE(body) << body->size() << " bytes";
        EXPECT_EQ(body.error(), too_large);
      }
    }
  }
}

// Chunked reads have no such cap: three times the whole-body limit is read from the endless page
// with no error.
TEST_F(HttpClient, StreamedBodiesHaveNoSizeLimit) {
  auto response = make_client().get(m_server.url("/endless"));
  ASSERT_TRUE(response) << response.error();
  std::uint64_t total = 0;
  while (total < 3 * std::uint64_t{k_max_whole_body}) {
    auto chunk = response->next_chunk();
    ASSERT_TRUE(chunk) << chunk.error();
    ASSERT_TRUE(*chunk);
    total += (*chunk)->size();
  }
}

// The endless page never pauses, so a 500 ms time-out can only end it if the time-out bounds the
// whole read rather than the gap between chunks.
TEST_F(HttpClient, TheTimeOutEndsABodyThatKeepsComing) {
  auto response = make_client({.user_agent = std::nullopt, .timeout = std::chrono::milliseconds(500)})
                      .get(m_server.url("/endless"));
  ASSERT_TRUE(response) << response.error();
  std::uint64_t total = 0;
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk) {
      EXPECT_NE(chunk.error().find("timed out"), std::string::npos) << chunk.error();
      break;
    }
    ASSERT_TRUE(*chunk) << "the endless body ended";
    total += (*chunk)->size();
    // Far more than loopback carries in the time-out; reaching it means the time-out never fired.
    ASSERT_LT(total, std::uint64_t{256} << 30);
  }
}

// 200,000 declared minus the 50,000 received gives the 150,000 bytes named in the error.
TEST_F(HttpClient, BodyCutOffIsAStreamError) {
  auto response = make_client().get(m_server.url("/cut"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->content_length(), 200'000u);
  auto body = response->bytes();
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("150000 bytes remaining"), std::string::npos) << body.error();
}

// `get` returns once the head has arrived; the 600 ms time-out then fails the read of the held
// second half.
TEST_F(HttpClient, ReturnsAtTheHeadAndTimesOutInTheBody) {
  auto response =
      make_client({.user_agent = std::nullopt, .timeout = std::chrono::milliseconds(600)}).get(m_server.url("/held"));
  // The server still holds the second half of the body here.
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200);
  auto first = response->next_chunk();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "12345");
  auto rest = response->next_chunk();
  ASSERT_FALSE(rest);
  EXPECT_NE(rest.error().find("timed out"), std::string::npos) << rest.error();
}

// Both spellings of no_proxy are cleared so no exemption can bypass the proxy; `url("")` gives the
// server's base address.
TEST_F(HttpClient, HonoursTheProxyVariables) {
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  ScopedEnv proxy("http_proxy", m_server.url(""));
  auto response = make_client().get("http://proxied.invalid/file");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->text(), "via proxy");
}

// What a .env file sets is what the client reads: the process's own environment, not only the C
// library's copy of it.
TEST_F(HttpClient, TakesTheProxyOfTheEnvironmentFile) {
  // Every proxy and exemption variable is cleared, so only the .env file can supply the proxy.
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  ScopedEnv proxy("http_proxy", std::nullopt);
  ScopedEnv proxy_upper("HTTP_PROXY", std::nullopt);
  const support::TempDir dir;
  support::write_file(dir / ".env", "http_proxy=" + m_server.url("") + "\n");
  // The .env file is written in a temporary folder and the process moves into it, so `load_dotenv`
  // reads that file.
  const support::ScopedCwd cwd(dir.path());
  ASSERT_TRUE(load_dotenv());
  auto response = make_client().get("http://proxied.invalid/file");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->text(), "via proxy");
}

}  // namespace
}  // namespace studvane::http
