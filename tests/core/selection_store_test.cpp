/*
 * Tests the commands that load and save the selected collection name, called through call_command,
 * against a file kept in a settings folder taken from the environment. The fixture points
 * XDG_CONFIG_HOME at a fresh temporary folder, so each test starts with neither the settings
 * folder nor the file; folder() and file() give where the commands should read and write. Loading
 * trims surrounding white space and answers JSON null when nothing is left, while saving writes
 * the given text unchanged. Failures come back with ok false and a message that starts with the
 * failing step.
 */
#include "core/selection_store.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;

using support::call_command;
using support::read_file;
using support::write_file;

class SelectionStore : public ::testing::Test {
 protected:
  fs::path folder() const { return m_dir / "config" / "Studwardrobe"; }
  fs::path file() const { return folder() / "selected_collection.txt"; }
  support::TempDir m_dir;
  // Members are built in declaration order, so m_dir already exists when its path is used for this
  // value.
  support::ScopedEnv m_config{"XDG_CONFIG_HOME", (m_dir / "config").string()};
};

TEST_F(SelectionStore, LoadTrimsUnicodeWhiteSpace) {
  // Loading with no file at all is not an error; its side effect on the folder is checked next.
  EXPECT_EQ(call_command("load_selected_collection", {}).answer.text, "null");  // no file
  EXPECT_TRUE(fs::is_directory(folder()));                                      // loading creates the settings folder

  // Each pair is file content and the expected answer text, JSON-encoded: "  Boots\r\n" trims to
  // Boots and answers "\"Boots\"", the double space inside "Boots  Pro" survives, and a name with
  // no matching collection is still returned as it is.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "null"},
      {" \r\n\t \n", "null"},
      {"  Boots\r\n", "\"Boots\""},
      {"\xC2\xA0\xE3\x80\x80"
       "Boots  Pro\xE2\x80\xA9\x0B\x0C",
       "\"Boots  Pro\""},
      {"\xEF\xBB\xBF"
       "Boots",
       "\"\xEF\xBB\xBF"
       "Boots\""},  // U+FEFF is not white space
      {"\xE2\x80\x8B"
       "Boots",
       "\"\xE2\x80\x8B"
       "Boots\""},  // nor is U+200B
      {"No Such Collection", "\"No Such Collection\""},
  };
  for (const auto& [content, answer] : cases) {
    write_file(file(), content);
    const auto result = call_command("load_selected_collection", {});
    EXPECT_TRUE(result.answer.ok);
    // Streaming the content names the failing case.
    EXPECT_EQ(result.answer.text, answer) << content;
  }
}

// Three unreadable cases (bytes that are not valid UTF-8, a folder, a FIFO) each give ok false and
// the "Error reading selected collection file:" prefix with the cause.
TEST_F(SelectionStore, LoadFailsOnUnreadableContent) {
  write_file(file(), "Boots\xff");
  auto result = call_command("load_selected_collection", {});
  EXPECT_FALSE(result.answer.ok);
  EXPECT_EQ(result.answer.text, "Error reading selected collection file: stream did not contain valid UTF-8");

  fs::remove(file());
  fs::create_directory(file());
  result = call_command("load_selected_collection", {});
  EXPECT_FALSE(result.answer.ok);
  EXPECT_EQ(result.answer.text, "Error reading selected collection file: Is a directory");

  // A FIFO would keep the window waiting for a writer.
  fs::remove(file());
  // ASSERT because the load below only means something if the FIFO really exists.
  ASSERT_EQ(::mkfifo(file().c_str(), 0644), 0);
  result = call_command("load_selected_collection", {});
  EXPECT_FALSE(result.answer.ok);
  EXPECT_EQ(result.answer.text, "Error reading selected collection file: Not a regular file");
}

TEST_F(SelectionStore, SaveWritesTheNameExactly) {
  // Leading and trailing spaces are written byte for byte; trimming happens only when loading, as
  // the next check shows.
  auto result = call_command("save_selected_collection", {{"collection", "  Long Collection Name "}});
  EXPECT_TRUE(result.answer.ok);
  EXPECT_EQ(result.answer.text, "null");
  EXPECT_EQ(read_file(file()), "  Long Collection Name ");
  EXPECT_EQ(call_command("load_selected_collection", {}).answer.text, "\"Long Collection Name\"");

  call_command("save_selected_collection", {{"collection", "Boots"}});
  // Overwriting in place would leave "Bootsg Collection Name ", which has the old name's tail
  // after the five new characters.
  EXPECT_EQ(read_file(file()), "Boots");  // shorter name replaces the longer one whole

  // A null value, a missing key and an empty string all clear the selection: the file stays but is
  // empty, and loading answers null.
  const nlohmann::json clearing[] = {{{"collection", nullptr}}, nlohmann::json::object(), {{"collection", ""}}};
  for (const auto& args : clearing) {
    write_file(file(), "Boots");
    result = call_command("save_selected_collection", args);
    EXPECT_TRUE(result.answer.ok) << args;
    EXPECT_EQ(read_file(file()), "") << args;
    EXPECT_EQ(call_command("load_selected_collection", {}).answer.text, "null");
  }
}

// Unlike loading, a save whose argument has the wrong type fails while decoding, before the
// settings folder is even created.
TEST_F(SelectionStore, SaveRejectsANonTextBeforeTouchingTheDisk) {
  const auto result = call_command("save_selected_collection", {{"collection", 5}});
  EXPECT_FALSE(result.answer.ok);
  EXPECT_EQ(
      result.answer.text,
      "invalid args `collection` for command `save_selected_collection`: invalid type: integer `5`, expected a string");
  EXPECT_FALSE(fs::exists(m_dir / "config"));
}

TEST_F(SelectionStore, SaveFailures) {
  fs::create_directories(file());
  auto result = call_command("save_selected_collection", {{"collection", "Boots"}});
  EXPECT_FALSE(result.answer.ok);
  EXPECT_EQ(result.answer.text, "Error saving selected collection: Is a directory");

  // The settings folder cannot be made below a plain file.
  write_file(m_dir / "plain", "x");
  // This inner override replaces the fixture's value for the rest of the test, putting the
  // settings root below a plain file.
  support::ScopedEnv config("XDG_CONFIG_HOME", (m_dir / "plain").string());
  result = call_command("save_selected_collection", {{"collection", "Boots"}});
  EXPECT_EQ(result.answer.text, "Error creating config directory: Not a directory");

  ::testing::internal::CaptureStdout();
  result = call_command("load_selected_collection", {});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Warning: Could not create config directory: Not a directory\n");
  EXPECT_TRUE(result.answer.ok);
  EXPECT_EQ(result.answer.text, "null");
}

TEST_F(SelectionStore, SettingsFolderComesFromTheEnvironment) {
  {
    // A relative XDG_CONFIG_HOME is ignored; the folder falls back to HOME/.config, as the
    // expected path shows.
    support::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    support::ScopedEnv home("HOME", m_dir.path().string());
    EXPECT_EQ(get_config_directory(), m_dir / ".config" / "Studwardrobe");
    call_command("save_selected_collection", {{"collection", "Boots"}});
    EXPECT_EQ(read_file(m_dir / ".config" / "Studwardrobe" / "selected_collection.txt"), "Boots");
  }
  // std::nullopt unsets both variables, leaving the password database as the last source.
  support::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  support::ScopedEnv no_home("HOME", std::nullopt);
  // Without HOME, the account's own home folder.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(get_config_directory(), fs::path(account->pw_dir) / ".config" / "Studwardrobe");
}

// An account without a home folder, and no HOME: nowhere to keep the selection.
TEST_F(SelectionStore, NoHomeAtAllIsNoSettingsFolder) {
  // Only root can run a child as a user id that has no account entry.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as an account that has no entry";
  constexpr uid_t k_no_account = 54'321;
  // The test relies on no account having this id on the machine running it.
  ASSERT_EQ(::getpwuid(k_no_account), nullptr);
  const fs::path runner = support::runner_for_other_users(m_dir.path());
  support::ChildLimits limits;
  limits.run_as = std::pair{k_no_account, gid_t{k_no_account}};
  // Loading and saving must both fail the same way, with the error on the child's stderr.
  for (const auto& [name, args] : {std::pair{"load_selected_collection", nlohmann::json::object()},
                                   std::pair{"save_selected_collection", nlohmann::json{{"collection", "Boots"}}}}) {
    const auto r = support::Child::start(runner, {name, args.dump()}, m_dir.path(),
                                         {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}}, limits)
                       .wait();
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    EXPECT_EQ(r.err, "error \"Could not find config directory\"\n") << name;
  }
}

}  // namespace
}  // namespace studvane
