/*
 * Checks how the default game folder is found: through the Steam folder's library list first, then
 * through fixed folders under the home folder, with the progress lines printed on stdout and a
 * JSON debug report. The `GameFolder` fixture points HOME at a temporary home, builds Steam
 * folders and library lists under a separate temporary machine folder, and hands a fake
 * Steam-folder source to the finder. `find` and `debug_info` capture stdout around each call, so
 * every test can compare the exact printed lines. The `GameFolderProcess` tests run the real
 * program instead of the fake, with a chosen HOME, and compare its stdout and its "ok" answer on
 * stderr.
 */
#include "core/game_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using support::split_lines;
using support::TempDir;
using support::write_file;

// Where the game sits inside any one library; `add_game` creates exactly this path and `fixed`
// appends it to both fixed Steam folders.
const std::string k_game_relative =
    "steamapps/common/Football Manager 26/fm_Data/StreamingAssets/aa/StandaloneWindows64";

// The quoted form of a path that holds nothing to escape.
std::string q(const std::string& text) { return "\"" + text + "\""; }

// Builds a library list with one block per library, keyed "0", "1" and so on in the given order,
// each with its path and an empty label; for {"/a"} the block is "0" { "path" "/a" "label" "" }.
// Paths go in unescaped, so they must hold no quote or backslash.
std::string list_file(const std::vector<std::string>& libraries) {
  std::string text = "\"libraryfolders\"\n{\n";
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    // fmt turns the doubled braces into literal ones; only the two `{}` take the index and the
    // path.
    text += fmt::format("\t\"{}\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n\t\t\"label\"\t\t\"\"\n\t}}\n", i, libraries[i]);
  }
  return text + "}\n";
}

class GameFolder : public ::testing::Test {
 protected:
  // `answer` is what the finder returned and `lines` is its captured stdout split into lines.
  struct Printed {
    std::string answer;
    std::vector<std::string> lines;
  };

  // Creates the named folder under the machine folder, parents included, and returns its full
  // native path.
  std::string dir(const std::string& name) {
    fs::create_directories(m_machine / name);
    return (m_machine / name).native();
  }
  std::string add_game(const std::string& library) {
    fs::create_directories(library + "/" + k_game_relative);
    return library + "/" + k_game_relative;
  }
  // fixed(1) is the folder under ~/.local/share/Steam and any other value the one under
  // ~/.steam/steam; the tests show fixed(1) as the first choice of the fallback.
  std::string fixed(int which) const {
    const std::string base = which == 1 ? "/.local/share/Steam/" : "/.steam/steam/";
    return m_home.path().native() + base + k_game_relative;
  }
  // The fake then reports exactly one Steam folder.
  void set_steam(const std::string& folder) { m_steam.folders = {folder}; }
  std::string vdf_of(const std::string& steam) const { return steam + "/steamapps/libraryfolders.vdf"; }

  // Stdout is captured before the call and read right after it, so `lines` holds only what this
  // one search printed.
  Printed find() {
    ::testing::internal::CaptureStdout();
    Printed printed;
    printed.answer = get_default_install_directory(m_steam);
    printed.lines = split_lines(::testing::internal::GetCapturedStdout());
    return printed;
  }
  // The debug report is built quietly: anything printed while building it fails the test.
  std::string debug_info() {
    ::testing::internal::CaptureStdout();
    const std::string text = json_text(to_json(get_steam_debug_info(m_steam)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    return text;
  }

  // Members are built in this order, so `m_home` exists before `m_home_env` reads its path to set
  // HOME.
  TempDir m_home;
  TempDir m_machine;
  support::ScopedEnv m_home_env{"HOME", m_home.path().native()};
  support::FakeSteamFolders m_steam;
};

// With no Steam folder and no fixed folder on disk the answer is still fixed(1), while the debug
// report keeps `fm26_found_path` null because nothing was found.
TEST_F(GameFolder, NoSteamAndNoFixedFolder) {
  const auto printed = find();
  EXPECT_EQ(printed.lines,
            std::vector<std::string>{"[Path Detection] Steam install path not found in registry, using fallback"});
  EXPECT_EQ(printed.answer, fixed(1));
  EXPECT_EQ(debug_info(),
            R"({"steam_install_path":null,"libraryfolders_path":null,"libraries_found":[],"fm26_found_path":null,)"
            R"("method_used":"fallback"})");
}

// Only the second fixed folder exists at first, so it is the answer; once the first one is created
// too, the first wins again.
TEST_F(GameFolder, FallbackTakesTheFirstFixedFolderThatExists) {
  fs::create_directories(fixed(2));
  EXPECT_EQ(find().answer, fixed(2));
  EXPECT_EQ(debug_info(), R"({"steam_install_path":null,"libraryfolders_path":null,"libraries_found":[],)"
                          R"("fm26_found_path":")" +
                              fixed(2) + R"(","method_used":"fallback"})");
  fs::create_directories(fixed(1));
  EXPECT_EQ(find().answer, fixed(1));
}

// The game exists inside the Steam folder, yet with no readable library list it is never searched:
// `libraries_found` stays empty and the fallback answers, though `libraryfolders_path` is still
// reported.
TEST_F(GameFolder, SteamFolderWhoseListFileIsMissingOrNotUtf8) {
  const std::string steam = dir("Steam");
  set_steam(steam);
  add_game(steam);
  const std::vector<std::string> missing = {"[Path Detection] Found Steam install path: " + q(steam),
                                            "[Path Detection] libraryfolders.vdf not found, using fallback"};
  const std::vector<std::string> not_utf8 = {
      "[Path Detection] Found Steam install path: " + q(steam),
      "[Path Detection] Reading libraryfolders.vdf from: " + q(vdf_of(steam)),
      "[Path Detection] Error parsing libraryfolders.vdf: Failed to read libraryfolders.vdf: stream did not "
      "contain valid UTF-8, using fallback"};
  // The first round runs with no list file at all; the file holding a 0xff byte is written only
  // before the second round.
  for (const auto* expected : {&missing, &not_utf8}) {
    if (expected == &not_utf8) {
      write_file(vdf_of(steam), "\"libraryfolders\" { \"0\" { \"path\" \"" + steam + "\xff\" } }");
    }
    const auto printed = find();
    EXPECT_EQ(printed.lines, *expected);
    EXPECT_EQ(printed.answer, fixed(1));
    EXPECT_EQ(debug_info(), R"({"steam_install_path":")" + steam + R"(","libraryfolders_path":")" + vdf_of(steam) +
                                R"(","libraries_found":[],"fm26_found_path":null,"method_used":"fallback"})");
  }
}

// The game exists in both the second and the third library; the answer is the second, so libraries
// are searched in list order and the first hit wins.
TEST_F(GameFolder, GameInTheSecondOfThreeLibraries) {
  const std::string steam = dir("Steam");
  const std::string second = dir("Library Two");
  const std::string third = dir("Library Three");
  set_steam(steam);
  const std::string game = add_game(second);
  add_game(third);
  write_file(vdf_of(steam), list_file({steam, second, third}));
  const std::vector<std::string> expected = {
      "[Path Detection] Found Steam install path: " + q(steam),
      "[Path Detection] Reading libraryfolders.vdf from: " + q(vdf_of(steam)),
      "[Path Detection] Found 3 Steam library/ies",
      "[Path Detection]   Library 1: " + q(steam),
      "[Path Detection]   Library 2: " + q(second),
      "[Path Detection]   Library 3: " + q(third),
      "[Path Detection] \u2713 Found FM26 using Steam search: " + q(game),
  };
  // Nothing is kept between calls: the second call walks the same steps.
  for (int call = 0; call < 2; ++call) {
    const auto printed = find();
    EXPECT_EQ(printed.lines, expected);
    EXPECT_EQ(printed.answer, game);
  }
  EXPECT_EQ(debug_info(), R"({"steam_install_path":")" + steam + R"(","libraryfolders_path":")" + vdf_of(steam) +
                              R"(","libraries_found":[")" + steam + R"(",")" + second + R"(",")" + third +
                              R"("],"fm26_found_path":")" + game + R"(","method_used":"steam_search"})");
}

// A list with no entries still yields one library, the Steam folder itself, and the game is found
// in it.
TEST_F(GameFolder, OneLibraryHoldingTheGame) {
  const std::string steam = dir("Steam");
  set_steam(steam);
  const std::string game = add_game(steam);
  write_file(vdf_of(steam), "\"libraryfolders\"\n{\n}\n");
  const auto printed = find();
  EXPECT_EQ(printed.lines, (std::vector<std::string>{
                               "[Path Detection] Found Steam install path: " + q(steam),
                               "[Path Detection] Reading libraryfolders.vdf from: " + q(vdf_of(steam)),
                               "[Path Detection] Found 1 Steam library/ies",
                               "[Path Detection]   Library 1: " + q(steam),
                               "[Path Detection] \u2713 Found FM26 using Steam search: " + q(game),
                           }));
  EXPECT_EQ(printed.answer, game);
}

// The six lines are the Steam path, the list being read, the count, one line per library, and the
// closing fallback line. Because fixed(1) exists here, the debug report names it as
// `fm26_found_path`, unlike the empty-disk case.
TEST_F(GameFolder, GameInNoLibraryFallsBackToTheFirstFixedFolder) {
  const std::string steam = dir("Steam");
  const std::string second = dir("Library Two");
  set_steam(steam);
  write_file(vdf_of(steam), list_file({steam, second}));
  fs::create_directories(fixed(1));
  fs::create_directories(fixed(2));
  const auto printed = find();
  ASSERT_EQ(printed.lines.size(), 6u);
  EXPECT_EQ(printed.lines.back(), "[Path Detection] FM26 not found in any Steam library, using fallback");
  EXPECT_EQ(printed.answer, fixed(1));
  EXPECT_EQ(debug_info(), R"({"steam_install_path":")" + steam + R"(","libraryfolders_path":")" + vdf_of(steam) +
                              R"(","libraries_found":[")" + steam + R"(",")" + second + R"("],"fm26_found_path":")" +
                              fixed(1) + R"(","method_used":"fallback"})");
}

// A folder name with backslashes, e.g. C:\Games\Steam, is printed as C:\\Games\\Steam inside the
// quoted path, while the returned answer keeps single backslashes.
TEST_F(GameFolder, BackslashesAreDoubledInLinesAndPlainInTheAnswer) {
  const std::string steam = dir("C:\\Games\\Steam");
  set_steam(steam);
  const std::string game = add_game(steam);
  write_file(vdf_of(steam), "\"libraryfolders\"\n{\n}\n");
  // Holds the opening quote and the escaped path without the closing quote, so each check can
  // append the rest of its line.
  const std::string written = "\"" + m_machine.path().native() + "/C:\\\\Games\\\\Steam";
  const auto printed = find();
  ASSERT_EQ(printed.lines.size(), 5u);
  EXPECT_EQ(printed.lines[0], "[Path Detection] Found Steam install path: " + written + "\"");
  EXPECT_EQ(printed.lines[3], "[Path Detection]   Library 1: " + written + "\"");
  EXPECT_EQ(printed.lines[4],
            "[Path Detection] \u2713 Found FM26 using Steam search: " + written + "/" + k_game_relative + "\"");
  EXPECT_EQ(printed.answer, m_machine.path().native() + "/C:\\Games\\Steam/" + k_game_relative);
}

// The dispatcher ignores the arguments, whether an empty object, an object with a wrong-typed
// `installDirectory` or a bare number. The answer text is the path as a JSON string, and the debug
// command prints nothing.
TEST_F(GameFolder, CommandsAnswerThroughTheDispatcherIgnoringArguments) {
  const std::string steam = dir("Steam");
  set_steam(steam);
  const std::string game = add_game(steam);
  write_file(vdf_of(steam), list_file({steam}));
  // Hands the dispatcher the same fake Steam-folder source the fixture uses.
  const platform::Platform fake{&m_steam, nullptr};
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"installDirectory", 5}}, nlohmann::json(3)}) {
    ::testing::internal::CaptureStdout();
    const auto found = support::call_command("get_default_install_directory", args, nullptr, fake);
    EXPECT_EQ(split_lines(::testing::internal::GetCapturedStdout()).size(), 5u);
    EXPECT_TRUE(found.handled);
    EXPECT_TRUE(found.answer.ok);
    EXPECT_EQ(found.answer.text, q(game));

    ::testing::internal::CaptureStdout();
    const auto debug = support::call_command("get_steam_debug_info", args, nullptr, fake);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(debug.answer.ok);
    EXPECT_EQ(nlohmann::json::parse(debug.answer.text)["method_used"], "steam_search");
  }
}

// Runs the program for real with HOME set to a temporary home, so the Steam folder is discovered
// at ~/.local/share/Steam rather than taken from the fake; the game lives only in the second
// library.
TEST(GameFolderProcess, HeadlessRunnerFindsTheGameInTheSecondLibrary) {
  TempDir home;
  const std::string root = home.path().native() + "/.local/share/Steam";
  const std::string library = home.path().native() + "/SteamLibrary";
  fs::create_directories(root);
  const std::string game = library + "/" + k_game_relative;
  fs::create_directories(game);
  write_file(root + "/steamapps/libraryfolders.vdf", list_file({root, library}));

  const auto result =
      support::run_invoke({"get_default_install_directory"}, home.path(), {{"HOME", home.path().native()}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "[Path Detection] Found Steam install path: " + q(root) + "\n" +
                "[Path Detection] Reading libraryfolders.vdf from: " + q(root + "/steamapps/libraryfolders.vdf") +
                "\n" + "[Path Detection] Found 2 Steam library/ies\n" + "[Path Detection]   Library 1: " + q(root) +
                "\n" + "[Path Detection]   Library 2: " + q(library) + "\n" +
                "[Path Detection] \u2713 Found FM26 using Steam search: " + q(game) + "\n");
  // The answer goes to stderr after "ok ", while stdout carries only the progress lines.
  EXPECT_EQ(result.err, "ok " + q(game) + "\n");

  const auto debug = support::run_invoke({"get_steam_debug_info"}, home.path(), {{"HOME", home.path().native()}});
  EXPECT_EQ(debug.exit_code, 0);
  EXPECT_EQ(debug.out, "");
  EXPECT_EQ(debug.err, "ok {\"steam_install_path\":" + q(root) + ",\"libraryfolders_path\":" +
                           q(root + "/steamapps/libraryfolders.vdf") + ",\"libraries_found\":[" + q(root) + "," +
                           q(library) + "],\"fm26_found_path\":" + q(game) + ",\"method_used\":\"steam_search\"}\n");
}

// The usual Linux layout: ~/.steam/steam links to ~/.local/share/Steam, and Steam's own list names
// the link.
TEST(GameFolderProcess, SteamFolderNamedThroughItsLinkIsOneLibrary) {
  TempDir home;
  const std::string root = home.path().native() + "/.local/share/Steam";
  const std::string link = home.path().native() + "/.steam/steam";
  const std::string game = root + "/" + k_game_relative;
  fs::create_directories(game);
  fs::create_directories(home.path() / ".steam");
  fs::create_directory_symlink(root, link);
  std::string content = support::read_file(fs::path(STUDVANE_SOURCE_DIR) /
                                           "tests/fixtures/realworld/steam/linux-desktop-with-comment.vdf");
  const std::string named = "\"/home/leberton/.local/share/Steam\"";
  // Stops early if the fixture no longer holds the entry that is about to be replaced.
  ASSERT_NE(content.find(named), std::string::npos);
  content.replace(content.find(named), named.size(), q(link));
  write_file(root + "/steamapps/libraryfolders.vdf", content);

  const auto result =
      support::run_invoke({"get_default_install_directory"}, home.path(), {{"HOME", home.path().native()}});
  EXPECT_EQ(result.out,
            "[Path Detection] Found Steam install path: " + q(root) + "\n" +
                "[Path Detection] Reading libraryfolders.vdf from: " + q(root + "/steamapps/libraryfolders.vdf") +
                "\n" + "[Path Detection] Found 1 Steam library/ies\n" + "[Path Detection]   Library 1: " + q(root) +
                "\n" + "[Path Detection] \u2713 Found FM26 using Steam search: " + q(game) + "\n");
  EXPECT_EQ(result.err, "ok " + q(game) + "\n");
  const auto debug = support::run_invoke({"get_steam_debug_info"}, home.path(), {{"HOME", home.path().native()}});
  // `substr(3)` drops the leading "ok " before parsing the JSON.
  EXPECT_EQ(nlohmann::json::parse(debug.err.substr(3))["libraries_found"], nlohmann::json::array({root}));
}

// Without a usable HOME the account's home folder is used, so no answer depends on the folder the
// program started in.
TEST(GameFolderProcess, WithoutAUsableHomeTheAccountsHomeFolderServes) {
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  const std::string account_home = account->pw_dir;
  // An absolute account home is needed for the prefix checks below to mean anything.
  ASSERT_TRUE(account_home.starts_with('/'));
  TempDir start;
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/home")}) {
    SCOPED_TRACE(value ? "HOME=" + *value : "HOME unset");
    const auto result = support::run_invoke({"get_default_install_directory"}, start.path(), {{"HOME", value}});
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_TRUE(result.err.starts_with("ok \"" + account_home + "/")) << result.err;
    EXPECT_TRUE(result.err.ends_with("/" + k_game_relative + "\"\n")) << result.err;

    // The same HOME is then set in this process and XDG_CONFIG_HOME cleared, so the config folder
    // and every fixed game folder must also come from the account's home.
    support::ScopedEnv home("HOME", value);
    support::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(platform::roaming_app_data_folder(), fs::path(account_home) / ".config");
    for (const auto& folder : fixed_game_folders()) {
      EXPECT_TRUE(folder.native().starts_with(account_home + "/")) << folder;
    }
  }
}

}  // namespace
}  // namespace studvane
