/*
 * Tests open_url and open_directory: each command checks its argument, hands it to the platform's
 * launcher, and answers the launcher's refusal text as its error. Most tests pass a fake Platform
 * with a RecordingLauncher, which keeps every address and folder it is given and can be set to
 * refuse with a fixed text. The file URI tests run with the default platform and a FakeOpener that
 * reports the arguments the opener was started with.
 */
#include "core/desktop_open.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/dotenv.hpp"
#include "platform/platform.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using support::call_command;
using support::RecordingLauncher;

TEST(OpenUrl, HandsOverExactlyTheAddress) {
  RecordingLauncher launcher;
  const platform::Platform fake{&platform::system_steam_folders(), &launcher};
  const std::string tricky = "https://example.com/a b?x=1&y='2'\"%20^|;$(id)";
  for (const std::string& url :
       {tricky, std::string("HTTP://EXAMPLE.COM"), std::string("mailto:a@b.c"), std::string("tel:+441234")}) {
    const auto result = call_command("open_url", {{"url", url}}, nullptr, fake);
    ASSERT_TRUE(result.handled);
    EXPECT_TRUE(result.answer.ok) << result.answer.text;
    EXPECT_EQ(result.answer.text, "null");
  }
  // One hand-over per URL, in call order.
  ASSERT_EQ(launcher.addresses.size(), 4u);
  EXPECT_EQ(launcher.addresses[0], tricky);
}

// Only http, https, mailto and tel pass. An empty string, an option-like text, a path, or a scheme
// that merely starts with http is refused before the launcher is reached.
TEST(OpenUrl, RefusesOtherSchemesWithoutStartingAnything) {
  RecordingLauncher launcher;
  const platform::Platform fake{&platform::system_steam_folders(), &launcher};
  for (const std::string url :
       {"", "file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "ftp://x", "--help", "httpx://a"}) {
    const auto result = call_command("open_url", {{"url", url}}, nullptr, fake);
    ASSERT_TRUE(result.handled);
    EXPECT_FALSE(result.answer.ok) << url;
    EXPECT_EQ(result.answer.text, "Error opening URL: only http, https, mailto and tel addresses can be opened");
  }
  EXPECT_TRUE(launcher.addresses.empty());
}

// The launcher's refusal text follows a fixed prefix; a missing url key fails earlier, in argument
// parsing, with its own message.
TEST(OpenUrl, ReportsARefusedHandOver) {
  RecordingLauncher launcher;
  launcher.refuse_with = "No such file or directory";
  const platform::Platform fake{&platform::system_steam_folders(), &launcher};
  const auto result = call_command("open_url", {{"url", "https://example.com"}}, nullptr, fake);
  EXPECT_EQ(result.answer.text, "Error opening URL: No such file or directory");
  const auto missing = call_command("open_url", nlohmann::json::object(), nullptr, fake);
  EXPECT_EQ(missing.answer.text,
            "invalid args `url` for command `open_url`: command open_url missing required key url");
}

// Unlike open_url, the path is not checked, so a folder that does not exist is passed on as
// written.
TEST(OpenDirectory, HandsTheLauncherThePathUncheckedAndReportsItsRefusal) {
  RecordingLauncher launcher;
  const platform::Platform fake{&platform::system_steam_folders(), &launcher};
  const auto result = call_command("open_directory", {{"path", "/no such/folder with spaces"}}, nullptr, fake);
  EXPECT_TRUE(result.answer.ok);
  EXPECT_EQ(result.answer.text, "null");
  ASSERT_EQ(launcher.folders.size(), 1u);
  EXPECT_EQ(launcher.folders[0], "/no such/folder with spaces");
  launcher.refuse_with = "Permission denied";
  EXPECT_EQ(call_command("open_directory", {{"path", "/x"}}, nullptr, fake).answer.text,
            "Error opening directory: Permission denied");
}

// The system would stop reading at the NUL and open another address or folder than the one asked
// for.
TEST(OpenUrlAndDirectory, RefuseANulByteBeforeStartingAnything) {
  RecordingLauncher launcher;
  const platform::Platform fake{&platform::system_steam_folders(), &launcher};
  using namespace std::string_literals;
  // The NUL sits at the start, middle or end of the value; every case is refused with the Invalid
  // argument text.
  const struct {
    std::string command, key, value, error;
  } cases[] = {
      {"open_url", "url", "https://127.0.0.1:1/safe\0?x=1"s, "Error opening URL: Invalid argument"},
      {"open_url", "url", "mailto:a@b.c\0"s, "Error opening URL: Invalid argument"},
      {"open_url", "url", "\0https://x"s, "Error opening URL: Invalid argument"},
      {"open_directory", "path", "/srv\0/other"s, "Error opening directory: Invalid argument"},
      {"open_directory", "path", "\0"s, "Error opening directory: Invalid argument"},
  };
  for (const auto& c : cases) {
    const auto result = call_command(c.command, {{c.key, c.value}}, nullptr, fake);
    EXPECT_FALSE(result.answer.ok) << c.command;
    EXPECT_EQ(result.answer.text, c.error);
  }
  EXPECT_TRUE(launcher.addresses.empty());
  EXPECT_TRUE(launcher.folders.empty());
}

// The opener gets a file:// URI of the absolute path, so that no text can pass for one of its
// options or for an address of another scheme.
TEST(OpenDirectory, TheOpenerGetsAFileUriOfTheAbsolutePath) {
  support::TempDir dir;
  // The current folder has a space, which must show as %20 in the URIs of relative paths.
  const auto cwd = fs::canonical(dir.path()) / "start here";
  fs::create_directory(cwd);
  support::ScopedCwd in(cwd);
  const std::string base = "file://" + fs::canonical(dir.path()).string() + "/start%20here/";
  support::FakeOpener opener;
  // Option-like and scheme-like texts become path segments under the current folder, and .. is
  // kept rather than resolved. In absolute paths, %, # and ? are escaped and bytes that are not
  // UTF-8 are written as %XX.
  const struct {
    std::string path, argument;
  } cases[] = {
      {"--help", base + "--help"},
      {"-x", base + "-x"},
      {"steam://run/1", base + "steam://run/1"},
      {"smb://127.0.0.1/share", base + "smb://127.0.0.1/share"},
      {"file:///etc/passwd", base + "file:///etc/passwd"},
      {"Collections/Neon Strike", base + "Collections/Neon%20Strike"},
      {"../up", base + "../up"},
      {"", base},
      {"/srv/with space/100%#?", "file:///srv/with%20space/100%25%23%3F"},
      {"/srv/\xff\xfe", "file:///srv/%FF%FE"},
  };
  for (const auto& c : cases) {
    const auto result = call_command("open_directory", {{"path", c.path}});
    EXPECT_EQ(result.answer.text, "null") << c.path;
    // 1 [...] means the opener was started with exactly one argument.
    EXPECT_EQ(opener.next_arguments(), "1 [" + c.argument + "]") << c.path;
  }
}

// With the current folder deleted, a relative path cannot be made absolute, and the system's
// message, curly quotes included, is answered after the prefix.
TEST(OpenDirectory, APathThatCannotBeMadeAUriFailsWithTheSystemsText) {
  support::TempDir dir;
  fs::create_directory(dir / "gone");
  support::ScopedCwd cwd(dir / "gone");
  fs::remove(dir / "gone");
  support::FakeOpener opener;
  const auto result = call_command("open_directory", {{"path", "relative"}});
  EXPECT_FALSE(result.answer.ok);
  EXPECT_EQ(result.answer.text, "Error opening directory: The pathname \u201crelative\u201d is not an absolute path");
  // An absolute path still opens.
  EXPECT_EQ(call_command("open_directory", {{"path", "/srv"}}).answer.text, "null");
  // An absolute path needs no current folder, so it still becomes a file URI.
  EXPECT_EQ(opener.next_arguments(), "1 [file:///srv]");
}

}  // namespace
}  // namespace studvane
