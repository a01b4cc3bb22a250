/*
 * Tests the text helpers used in diagnostic output: the quoted form of a string, quoted lists of
 * strings, and the lossy UTF-8 form of paths. Also tests how the runner's log_message prints,
 * running the runner as its own process.
 */
#include "core/diagnostics.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "base/text.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

TEST(QuotedForm, EscapesAsDiagnosticsNeed) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"C:\\Games\\Steam", R"("C:\\Games\\Steam")"},
      {"/home/me/Steam", R"("/home/me/Steam")"},
      {"", R"("")"},
      {"a\"b'c", R"("a\"b\'c")"},
      {"t\tn\nr\r", R"("t\tn\nr\r")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"e\xcc\x81", R"("e\u{301}")"},
      {"nbsp\xc2\xa0", R"("nbsp\u{a0}")"},
      {"zwj\xe2\x80\x8d", R"("zwj\u{200d}")"},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"half\xe2\x9c", R"("half\xe2\x9c")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_text(c.text), c.quoted) << c.quoted;
  EXPECT_EQ(quoted_list({"Collections", "../Collections", "/x y/Collections"}),
            R"(["Collections", "../Collections", "/x y/Collections"])");
  EXPECT_EQ(quoted_list({}), "[]");
}

// Invalid byte sequences, including one cut short, become the replacement character, U+FFFD.
TEST(PathText, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(path_text("/ok/\xc3\xa9"), "/ok/\xc3\xa9");
  EXPECT_EQ(path_text("/bad/\xff"
                      "x"),
            "/bad/\xef\xbf\xbdx");
  EXPECT_EQ(utf8_lossy("\xe2\x9c"), "\xef\xbf\xbd");
}

// Gathers a shell command's standard output and appends its exit status, so one string shows both.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pipe == nullptr ? -1 : ::pclose(pipe);
  return out + "exit " + std::to_string(WEXITSTATUS(status));
}

// Standard error goes into the pipe before standard output is closed or sent to a full device. The
// log line is lost, yet the command still answers ok and exits 0.
TEST(PrintLine, AnUnwritableStandardOutputLosesOnlyTheLine) {
  const std::string invoke = std::string("'") + STUDVANE_INVOKE_PATH + "' log_message '{\"message\":\"x\"}'";
  for (const std::string redirect : {" 2>&1 >&-", " 2>&1 >/dev/full"}) {
    EXPECT_EQ(shell_output(invoke + redirect), "ok null\nexit 0") << redirect;
  }
}

// Each message follows the [Studvane] tag and a space exactly as given, with embedded newlines and
// spaces kept and one newline added.
TEST(LogMessage, WritesTaggedLines) {
  const struct {
    std::string message;
    std::string printed;
  } cases[] = {
      {"abc", "[Studvane] abc\n"},
      {"", "[Studvane] \n"},
      {"two\nlines", "[Studvane] two\nlines\n"},
      {"  padded  ", "[Studvane]   padded  \n"},
  };
  for (const auto& c : cases) {
    const auto run = support::run_invoke({"log_message", nlohmann::json{{"message", c.message}}.dump()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(run.err, "ok null\n");
  }
}

}  // namespace
}  // namespace studvane
