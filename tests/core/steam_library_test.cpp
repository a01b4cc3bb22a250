/*
 * Tests same_path, parse_library_folders and find_game_folder_in_library. The LibraryFolders
 * fixture writes a libraryfolders.vdf below a temporary folder, parses it with a FakeSteamFolders
 * standing in for the Steam install lookup, and compares native path strings. Results put Steam's
 * folder first when the fake reports one, then each existing library in file order, with later
 * spellings of a folder already listed dropped. Helpers build "path" entries with backslashes
 * doubled as the file format escapes them, and real fixture files are rewritten so their library
 * paths point into a temporary folder.
 */
#include "core/steam_library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.hpp"

namespace studvane {
namespace {

using namespace std::string_literals;
using support::TempDir;
using support::write_file;

// The location, relative to a library root, whose presence marks the game as installed.
const std::string k_game_relative =
    "steamapps/common/Football Manager 26/fm_Data/StreamingAssets/aa/StandaloneWindows64";

fs::path make_folder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

// Doubles each backslash, so C:\Steam becomes C:\\Steam as the file writes it, and parsing has to
// undo that.
std::string doubled_backslashes(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

// One tab-indented "path" key and value line in the form the real files use.
std::string library_entry(const fs::path& library) {
  return "\t\t\"path\"\t\t\"" + doubled_backslashes(library.native()) + "\"\n";
}

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.native());
  return out;
}

// Components decide: repeated or trailing separators and "." parts are ignored, but ".." is not
// resolved, case counts, a backslash is no separator, and empty equals only empty. Each case is
// checked in both orders, so the comparison must be symmetric.
TEST(SamePath, ComponentsDecide) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},
      {"/a/b", "/a//b", true},
      {"/a/b", "/a/b/", true},
      {"/a/b", "/a/./b/.", true},
      {"/a", "/./a", true},
      {"//a", "/a", true},
      {"a/.", "a", true},
      {".", "./", true},
      {"./a", "a", false},
      {"/a/b", "/a/B", false},
      {"/a/../b", "/b", false},
      {"/a", "a", false},
      {"C:\\Steam", "C:/Steam", false},
      {"C:\\Steam\\", "C:\\Steam", false},
      {"", ".", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(same_path(c.b, c.a), c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

class LibraryFolders : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) { return make_folder(m_tmp / name); }
  // The fake then reports just this folder as Steam's.
  void register_steam(const fs::path& steam) { m_steam.folders = {steam}; }
  std::expected<std::vector<std::string>, std::string> parse(std::string_view content) {
    write_file(m_list, content);
    return parse_file();
  }
  // Native strings make failures readable and comparable with plain vectors.
  std::expected<std::vector<std::string>, std::string> parse_file() {
    const auto libraries = parse_library_folders(m_steam, m_list);
    if (!libraries) return std::unexpected(libraries.error());
    return texts(*libraries);
  }

  TempDir m_tmp;
  support::FakeSteamFolders m_steam;
  // Declared after m_tmp because it is built from it.
  fs::path m_list = m_tmp / "list" / "libraryfolders.vdf";
};

// asks() staying at zero shows every read or UTF-8 failure returns before Steam's folder is looked
// for.
TEST_F(LibraryFolders, ReadFailuresComeBeforeSteamIsLookedFor) {
  register_steam(folder("Steam"));
  EXPECT_EQ(parse_file(), std::unexpected("Failed to read libraryfolders.vdf: No such file or directory"s));
  fs::create_directories(m_list);
  EXPECT_EQ(parse_file(), std::unexpected("Failed to read libraryfolders.vdf: Is a directory"s));
  fs::remove(m_list);
  // A FIFO is not waited on.
  ASSERT_EQ(::mkfifo(m_list.c_str(), 0644), 0);
  EXPECT_EQ(parse_file(), std::unexpected("Failed to read libraryfolders.vdf: Not a regular file"s));
  fs::remove(m_list);
  // Invalid UTF-8 anywhere rejects the whole file, even outside a path value.
  for (const std::string bad : {"\"path\" \"/tmp/\xff\"", "\"libraryfolders\" { \xe2\x9c }", "ok\xc0\xaf"}) {
    EXPECT_EQ(parse(bad), std::unexpected("Failed to read libraryfolders.vdf: stream did not contain valid UTF-8"s));
  }
  EXPECT_EQ(m_steam.asks(), 0);
}

// Without Steam's folder, a file with no entries or only missing folders is an error; once Steam
// is registered the same files give just its folder.
TEST_F(LibraryFolders, NoUsableEntryLeavesOnlyTheSteamFolder) {
  const std::string no_entries = "\"libraryfolders\"\n{\n}\n";
  const std::string gone_entries = "\"libraryfolders\"\n{\n" + library_entry(m_tmp / "gone") + "}\n";
  for (const auto& content : {no_entries, gone_entries}) {
    EXPECT_EQ(parse(content), std::unexpected("No valid library paths found in libraryfolders.vdf"s));
  }
  const fs::path steam = folder("Steam");
  register_steam(steam);
  for (const auto& content : {no_entries, gone_entries}) {
    EXPECT_EQ(parse(content), std::vector{steam.native()});
  }
}

TEST_F(LibraryFolders, SteamFolderStaysFirstAndDuplicatesGo) {
  // On POSIX the backslashes and colon are ordinary characters, so each name is one folder under
  // m_tmp; the later entries reach the same folders through "//", "/./" or a trailing slash and
  // are dropped.
  const fs::path steam = folder("C:\\Games\\Steam");
  const fs::path other = folder("D:\\SteamLibrary");
  register_steam(steam);
  const std::string content = "\"libraryfolders\"\n{\n" + library_entry(steam) + library_entry(other) +
                              library_entry(m_tmp.path().native() + "//C:\\Games\\Steam/./") +
                              library_entry(other.native() + "/") + "}\n";
  EXPECT_EQ(parse(content), (std::vector{steam.native(), other.native()}));
}

TEST_F(LibraryFolders, LetterCaseMakesAnotherLibrary) {
  const fs::path steam = folder("Steam");
  const fs::path lower = folder("steam");
  register_steam(steam);
  // The lower-case folder comes first in the file but still after Steam's, and as a different name
  // it is a separate library.
  EXPECT_EQ(parse(library_entry(lower) + library_entry(steam)), (std::vector{steam.native(), lower.native()}));
}

TEST_F(LibraryFolders, OneFolderUnderTwoSpellingsIsOneLibrary) {
  // The symlink and the ".." spelling reach the same folder, so duplicates are found by the folder
  // itself, not only by the spelling.
  const fs::path steam = folder(".local/share/Steam");
  const fs::path other = folder("SteamLibrary");
  const fs::path link = m_tmp / ".steam" / "steam";
  make_folder(link.parent_path());
  fs::create_directory_symlink(steam, link);
  const fs::path through_parent = m_tmp / ".steam" / ".." / ".local/share/Steam";
  const std::string content = library_entry(link) + library_entry(steam) + library_entry(other) +
                              library_entry(through_parent) + library_entry(link.native() + "/");
  // The first spelling stays, whichever it is.
  EXPECT_EQ(parse(content), (std::vector{link.native(), other.native()}));
  register_steam(steam);
  // With Steam registered, its own spelling wins over the link, though the link came first in the
  // file.
  EXPECT_EQ(parse(content), (std::vector{steam.native(), other.native()}));
}

TEST_F(LibraryFolders, DuplicatesAmongManyKeepTheFirstOfEachFolder) {
  const fs::path alpha = folder("alpha");
  const fs::path beta = folder("beta");
  const fs::path gamma = folder("gamma");
  const fs::path to_beta = m_tmp / "to-beta";
  const fs::path to_alpha = m_tmp / "to-alpha";
  const fs::path also_to_alpha = m_tmp / "also-to-alpha";
  fs::create_directory_symlink(beta, to_beta);
  fs::create_directory_symlink(alpha, to_alpha);
  fs::create_directory_symlink(to_alpha, also_to_alpha);
  // also_to_alpha is a link to a link and still counts as alpha; the result keeps to_alpha, beta
  // and gamma, each spelled as first written.
  const std::string content = library_entry(to_alpha) + library_entry(beta) + library_entry(alpha.native() + "/") +
                              library_entry(to_beta) + library_entry(also_to_alpha) + library_entry(gamma) +
                              library_entry(m_tmp.path().native() + "//beta/.") + library_entry(to_alpha);
  EXPECT_EQ(parse(content), (std::vector{to_alpha.native(), beta.native(), gamma.native()}));
}

TEST_F(LibraryFolders, GoneLibrariesDropOutAndTheOrderStays) {
  const fs::path steam = folder("Steam");
  const fs::path zulu = folder("zulu");
  const fs::path alpha = folder("alpha");
  register_steam(steam);
  const std::string content = library_entry(zulu) + library_entry(m_tmp / "gone") + library_entry(alpha);
  // zulu stays before alpha, so the order is the file's, not sorted, and the missing folder is
  // skipped without an error.
  EXPECT_EQ(parse(content), (std::vector{steam.native(), zulu.native(), alpha.native()}));
}

TEST_F(LibraryFolders, BackslashPairsAreUndoneLeftToRight) {
  struct Case {
    std::string written;
    std::string folder;
  };
  // The written text reads pairs left to right, each pair giving one backslash: four give two; of
  // three, the first pair gives one and the last stays alone; "\\n" gives a backslash and n, not a
  // newline.
  const Case cases[] = {
      {"a\\\\\\\\b", "a\\\\b"},  // four become two
      {"c\\\\\\d", "c\\\\d"},    // three become two
      {"e\\f", "e\\f"},          // a lone one stays
      {"g\\\\n", "g\\n"},        // no escape but the pair is read
  };
  for (const auto& c : cases) {
    const fs::path expected = folder(c.folder);
    const std::string content = "\"path\" \"" + m_tmp.path().native() + "/" + c.written + "\"";
    EXPECT_EQ(parse(content), std::vector{expected.native()}) << c.written;
  }
}

TEST_F(LibraryFolders, PatternFindsEveryKeyWithUnicodeSpace) {
  const auto p = [this](const std::string& name) { return folder(name).native(); };
  // "path" is matched in any case, with any white space between key and value (Unicode spaces, CR
  // LF or none) and at any nesting depth; two entries on one line are both found, and a value may
  // hold a newline.
  const std::string content =
      "\"libraryfolders\"\n{\n"
      "\t\"path\"\xE3\x80\x80\"" +
      p("ideographic") +
      "\"\n"  // U+3000
      "\t\"path\"\xC2\xA0\xC2\x85\"" +
      p("nbsp-nel") +
      "\"\n"  // U+00A0 U+0085
      "\t\"path\"\r\n\t\"" +
      p("crlf") +
      "\"\n"
      "\t\"Path\"\t\"" +
      p("capital") +
      "\"\n"
      "\t\"path\"\"" +
      p("no-space") +
      "\"\n"
      "\t\"path\" \"" +
      p("two\nlines") +
      "\"\n"
      "\t\"0\" { \"x\" { \"path\" \"" +
      p("deep") +
      "\" } }\n"
      "\t\"path\" \"" +
      p("first") + "\" \"path\" \"" + p("second") +
      "\"\n"
      "}\n";
  EXPECT_EQ(parse(content), (std::vector{p("ideographic"), p("nbsp-nel"), p("crlf"), p("two\nlines"), p("deep"),
                                         p("first"), p("second")}));
}

// Real files as Steam (and others) wrote them, their library paths moved into a temporary folder.
TEST_F(LibraryFolders, RealFilesOldAndNewFormats) {
  // Old formats list libraries under numbered keys, which the parser does not read.
  struct RealFile {
    const char* name;
    std::vector<std::string> values;  // the path values as the file means them
    bool keyed;                       // written under "path" (new formats) or under a number (old)
  };
  const RealFile files[] = {
      {"windows-modern-5-libraries.vdf",
       {"C:\\Steam", "H:\\SteamLibrary", "Z:\\SteamLibrary", "D:\\SteamLibrary", "K:\\SteamLibrary"},
       true},
      {"windows-modern-program-files-and-p-drive.vdf", {"C:\\Program Files (x86)\\Steam", "P:\\SteamLibrary"}, true},
      {"windows-modern-c-and-e-drive.vdf", {"C:\\Program Files (x86)\\Steam", "E:\\SteamLibrary"}, true},
      {"windows-steamcmd-single.vdf", {"C:\\Users\\Jeroen\\Desktop\\steamcmd"}, true},
      {"windows-steamcmd-onedrive-desktop.vdf",
       {"C:\\Users\\CHRNFRD\\OneDrive\\Desktop\\steam_mod_downloader\\steamcmd"},
       true},
      {"linux-steamcmd-root.vdf", {"/root/Steam"}, true},
      {"linux-pterodactyl-home-container.vdf", {"/home/container/Steam"}, true},
      {"linux-desktop-with-comment.vdf", {"/home/leberton/.local/share/Steam"}, true},
      {"wine-z-drive-linux-home.vdf", {"Z:\\home\\twig\\.steam\\steam"}, true},
      {"2021-06-format-mounted-excerpt.vdf", {"M:\\SteamLibrary", "E:\\SteamLibrary"}, true},
      {"2021-07-format-apps-excerpt.vdf", {"M:\\SteamLibrary", "E:\\SteamLibrary"}, true},
      {"old-format-macos-dummy.vdf", {"/Users/tmshvr/Desktop/ExternalSteamLibraryFolder"}, false},
      {"old-format-no-libraries-steamcmd.vdf", {}, false},
      {"pre2021-06-old-format-excerpt.vdf", {"F:\\SteamLibrary", "E:\\SteamLibrary"}, false},
      {"issue-flat-lowercase-contentstatsid-excerpt.vdf", {"E:\\SteamLibrary", "F:\\SteamLibrary"}, false},
      {"issue-old-format-redacted-excerpt.vdf", {"G:\\SteamLibrary", "A:\\SteamLibrary"}, false},
  };
  const fs::path fixtures = fs::path(STUDVANE_SOURCE_DIR) / "tests/fixtures/realworld/steam";
  // Each file gets its own temporary drives folder, so folders made for one file cannot satisfy
  // another.
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    TempDir drives;
    std::string content = support::read_file(fixtures / file.name);
    std::vector<std::string> moved;
    for (const auto& value : file.values) {
      // A Windows value such as C:\Steam gets a separator first and becomes one folder named
      // "C:\Steam" under drives; an absolute POSIX value is appended as it is.
      const std::string location = drives.path().native() + (value.starts_with('/') ? "" : "/") + value;
      make_folder(location);
      const std::string written = "\"" + doubled_backslashes(value) + "\"";
      const std::size_t at = content.find(written);
      // The escaped value must occur once: it is found, replaced, and then must not be found
      // again.
      ASSERT_NE(at, std::string::npos) << value;
      content.replace(at, written.size(), "\"" + doubled_backslashes(location) + "\"");
      ASSERT_EQ(content.find(written), std::string::npos) << value;
      moved.push_back(location);
    }

    m_steam.folders.clear();
    // New formats give the moved folders in file order; old formats give none of them, so the
    // result is an error until a Steam folder is registered.
    if (file.keyed) {
      EXPECT_EQ(parse(content), moved);
      // With Steam's folder being the file's first library, it is still listed once.
      register_steam(moved.front());
      EXPECT_EQ(parse(content), moved);
    } else {
      EXPECT_EQ(parse(content), std::unexpected("No valid library paths found in libraryfolders.vdf"s));
      const fs::path steam = make_folder(drives / "Steam");
      register_steam(steam);
      EXPECT_EQ(parse(content), std::vector{steam.native()});
    }
  }
}

// The libraries are searched in list order, so "two" wins although "three" got the game first, and
// then "Steam" wins once it has it; an empty list or no match gives nullopt.
TEST(FindGameFolderInLibrary, FirstLibraryWithTheGameWins) {
  TempDir tmp;
  const std::vector<fs::path> libraries = {make_folder(tmp / "Steam"), make_folder(tmp / "two"),
                                           make_folder(tmp / "three")};
  EXPECT_EQ(find_game_folder_in_library(libraries), std::nullopt);
  EXPECT_EQ(find_game_folder_in_library({}), std::nullopt);

  make_folder(tmp / "three" / k_game_relative);
  make_folder(tmp / "two" / k_game_relative);
  EXPECT_EQ(find_game_folder_in_library(libraries)->native(), tmp.path().native() + "/two/" + k_game_relative);

  make_folder(tmp / "Steam" / k_game_relative);
  EXPECT_EQ(find_game_folder_in_library(libraries)->native(), tmp.path().native() + "/Steam/" + k_game_relative);

  // The game's own file in place of its folder still counts as there.
  const fs::path plain = make_folder(tmp / "plain");
  make_folder((plain / k_game_relative).parent_path());
  write_file(plain / k_game_relative, "not a folder");
  // The trailing slash on the library still gives a single separator in the result.
  EXPECT_EQ(find_game_folder_in_library({plain.native() + "/"})->native(),
            tmp.path().native() + "/plain/" + k_game_relative);
}

}  // namespace
}  // namespace studvane
