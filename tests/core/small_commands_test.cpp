/*
 * Tests the open_url, open_directory and log_message commands and platform::spawn_detached. A
 * RecordingLauncher placed in a platform::Platform next to the system registry records the
 * addresses and folders it is handed instead of opening them, and setting refuse_with makes the
 * hand-over fail with that text. log_message is run through run_invoke, whose exit code, stdout
 * and stderr are compared.
 */
#include <gtest/gtest.h>

#include "core/small_commands.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

using testing::call_command;
using testing::RecordingLauncher;

TEST(OpenUrl, HandsOverExactlyTheAddress) {
  RecordingLauncher launcher;
  const platform::Platform fake{&platform::system_registry(), &launcher};
  // Spaces, quotes, a percent escape and shell characters must reach the launcher untouched: no
  // encoding, quoting or splitting.
  const std::string tricky = "https://example.com/a b?x=1&y='2'\"%20^|;$(id)";
  for (const std::string& url : {tricky, std::string("HTTP://EXAMPLE.COM"), std::string("mailto:a@b.c"),
                                std::string("tel:+441234")}) {
    const auto result = call_command("open_url", {{"url", url}}, nullptr, fake);
    ASSERT_TRUE(result.handled);
    EXPECT_TRUE(result.answer.ok) << result.answer.text;
    EXPECT_EQ(result.answer.text, "null");
  }
  // One address is recorded per call, in call order.
  ASSERT_EQ(launcher.addresses.size(), 4u);
  EXPECT_EQ(launcher.addresses[0], tricky);
}

TEST(OpenUrl, RefusesOtherSchemesWithoutStartingAnything) {
  RecordingLauncher launcher;
  const platform::Platform fake{&platform::system_registry(), &launcher};
  for (const std::string url : {"", "file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "ftp://x",
                                "--help", "httpx://a"}) {
    const auto result = call_command("open_url", {{"url", url}}, nullptr, fake);
    ASSERT_TRUE(result.handled);
    EXPECT_FALSE(result.answer.ok) << url;
    EXPECT_EQ(result.answer.text, "Error opening URL: only http, https, mailto and tel addresses can be opened");
  }
  // Refused addresses never reach the launcher.
  EXPECT_TRUE(launcher.addresses.empty());
}

TEST(OpenUrl, ReportsARefusedHandOver) {
  RecordingLauncher launcher;
  launcher.refuse_with = "No such file or directory";
  const platform::Platform fake{&platform::system_registry(), &launcher};
  const auto result = call_command("open_url", {{"url", "https://example.com"}}, nullptr, fake);
  EXPECT_EQ(result.answer.text, "Error opening URL: No such file or directory");
  // A missing url key fails while decoding arguments, before the launcher is asked.
  const auto missing = call_command("open_url", nlohmann::json::object(), nullptr, fake);
  EXPECT_EQ(missing.answer.text, "invalid args `url` for command `open_url`: command open_url missing required key url");
}

TEST(OpenDirectory, PassesThePathAsOneArgumentAndDoesNotCheckIt) {
  RecordingLauncher launcher;
  const platform::Platform fake{&platform::system_registry(), &launcher};
  // The folder does not exist and is still handed over whole, spaces included.
  const auto result = call_command("open_directory", {{"path", "/no such/folder with spaces"}}, nullptr, fake);
  EXPECT_TRUE(result.answer.ok);
  EXPECT_EQ(result.answer.text, "null");
  ASSERT_EQ(launcher.folders.size(), 1u);
  EXPECT_EQ(launcher.folders[0], "/no such/folder with spaces");
  launcher.refuse_with = "Permission denied";
  EXPECT_EQ(call_command("open_directory", {{"path", "/x"}}, nullptr, fake).answer.text,
            "Error opening directory: Permission denied");
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
  // This starts a real process; a program that cannot run gives the system's error text.
  const auto started = platform::spawn_detached({"/nonexistent/studvane-program"});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No such file or directory");
}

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
    const auto run = testing::run_invoke({"log_message", nlohmann::json{{"message", c.message}}.dump()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, c.printed);
    // The command's result goes to stderr as the status word followed by the JSON answer.
    EXPECT_EQ(run.err, "ok null\n");
  }
}

}  // namespace
}  // namespace studvane
