/*
 * Runs the restore_original and remove_installed_collection commands against a scratch work folder
 * and checks both the printed answer and what is left in the game folder. Each table-driven test
 * rebuilds the Collections tree and the game folder for each case, seeds the bundle and backup,
 * runs the command, then compares the answer, the printed output, both files' states, and that
 * nothing else remains. The expectations show restore backing up the installed bundle before it
 * copies, and remove preferring the backup over a plain delete.
 */
#include "core/bundle_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/collections.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using support::read_file;
using support::write_file;

// Marks a folder in state() and put(), so a case can stand a directory where a file is expected
// and make a copy or delete fail.
constexpr std::string_view k_dir = "<dir>";

// A file's content, "<dir>" for a folder, nullopt when nothing is there.
std::optional<std::string> state(const fs::path& path) {
  // Checked before exists, so a folder reads as the marker rather than being opened as a file.
  if (fs::is_directory(path)) return std::string(k_dir);
  if (!fs::exists(path)) return std::nullopt;
  return read_file(path);
}

void put(const fs::path& path, const std::optional<std::string>& content) {
  // nullopt leaves the path absent, which is how a case states that a file is missing before the
  // run.
  if (!content) return;
  if (*content == k_dir) {
    fs::create_directories(path);
  } else {
    write_file(path, *content);
  }
}

class BundleFiles : public support::InWorkFolder {
 protected:
  fs::path game() const { return m_work / "game"; }
  fs::path bundle() const { return game() / k_bundle_file_name; }
  fs::path backup() const { return game() / k_backup_file_name; }
  fs::path restore_bundle() const { return m_work / "Collections" / "Restore" / k_bundle_file_name; }

  support::PrintedCall run(const std::string& command, const fs::path& install_directory) {
    // The key must be spelled installDirectory; MissingArgumentIsRejected shows that a differently
    // cased key is refused.
    return support::call_command_printed(command, {{"installDirectory", install_directory.string()}});
  }

  // What a command answers and leaves in the game's folder.
  struct Expectation {
    bool ok;
    std::string answer;
    std::optional<std::string> bundle_after, backup_after;
    std::string out = "";
  };
  void expect_outcome(const support::PrintedCall& r, const Expectation& expected) {
    EXPECT_EQ(r.result.answer.ok, expected.ok);
    // A successful answer is a JSON string, so it arrives quoted; an error arrives as bare text.
    EXPECT_EQ(r.result.answer.text, expected.ok ? "\"" + expected.answer + "\"" : expected.answer);
    EXPECT_EQ(state(bundle()), expected.bundle_after);
    EXPECT_EQ(state(backup()), expected.backup_after);
    // Printed output must match exactly, so any unexpected warning fails the case.
    EXPECT_EQ(r.out, expected.out);
    // No temporary file of a copy stays behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(game())) ++entries;
    // The game folder must hold exactly the files the case expects, so a temporary left behind by
    // a failed copy raises the count.
    EXPECT_EQ(entries, (expected.bundle_after ? 1u : 0u) + (expected.backup_after ? 1u : 0u));
  }
};

TEST_F(BundleFiles, RestoreOutcomes) {
  // Each layout builds the Collections tree to a different depth, so that each failure message for
  // a missing level is reached.
  enum class Layout {
    none,
    collections_only,
    collections_file,
    restore_empty,
    restore_file,
    restore_bundle,
    restore_bundle_dir
  };
  struct Case {
    std::string_view what;
    Layout layout;
    std::optional<std::string> bundle_before, backup_before;
    Expectation outcome;
  };
  // When the backup cannot be written, restore still succeeds and prints a warning; when the
  // Restore bundle cannot be copied, the installed bundle has already been copied to the backup
  // yet stays in place.
  const Case cases[] = {
      {"no Collections",
       Layout::none,
       "installed",
       "older",
       {false, "Collections directory not found", "installed", "older"}},
      {"no Restore",
       Layout::collections_only,
       "installed",
       "older",
       {false, "Restore collection not found", "installed", "older"}},
      {"Collections is a file",
       Layout::collections_file,
       "installed",
       std::nullopt,
       {false, "Restore collection not found", "installed", std::nullopt}},
      {"Restore without bundle",
       Layout::restore_empty,
       "installed",
       std::nullopt,
       {false, "Restore bundle file not found", "installed", std::nullopt}},
      {"Restore is a file",
       Layout::restore_file,
       "installed",
       std::nullopt,
       {false, "Restore bundle file not found", "installed", std::nullopt}},
      {"game without bundle",
       Layout::restore_bundle,
       std::nullopt,
       std::nullopt,
       {true, "Successfully restored original bundle", "original", std::nullopt}},
      {"installed bundle is backed up",
       Layout::restore_bundle,
       "installed",
       "older",
       {true, "Successfully restored original bundle", "original", "installed"}},
      {"backup cannot be written",
       Layout::restore_bundle,
       "installed",
       std::string(k_dir),
       {true, "Successfully restored original bundle", "original", std::string(k_dir),
        "Warning: Could not create backup: Is a directory\n"}},
      {"restore bundle cannot be copied",
       Layout::restore_bundle_dir,
       "installed",
       "older",
       {false, "Error copying restore bundle: Is a directory", "installed", "installed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both trees are removed first, so one case's files never reach the next.
    fs::remove_all(m_work / "Collections");
    fs::remove_all(game());
    switch (c.layout) {
      case Layout::none:
        break;
      case Layout::collections_only:
        fs::create_directories(m_work / "Collections");
        break;
      case Layout::collections_file:
        write_file(m_work / "Collections", "x");
        break;
      case Layout::restore_empty:
        fs::create_directories(m_work / "Collections" / "Restore");
        break;
      case Layout::restore_file:
        write_file(m_work / "Collections" / "Restore", "x");
        break;
      case Layout::restore_bundle:
        write_file(restore_bundle(), "original");
        break;
      case Layout::restore_bundle_dir:
        fs::create_directories(restore_bundle());
        break;
    }
    put(bundle(), c.bundle_before);
    put(backup(), c.backup_before);
    expect_outcome(run("restore_original", game()), c.outcome);
  }
}

TEST_F(BundleFiles, RestoreCreatesTheInstallFolderAndTakesTheFirstCollectionsFolder) {
  // Two Restore bundles with different text show which Collections folder is taken: the one under
  // the current folder wins over the parent's.
  write_file(restore_bundle(), "from ../Collections");
  write_file(m_work / "sub" / "Collections" / "Restore" / k_bundle_file_name, "from Collections");
  support::ScopedCwd sub(m_work / "sub");
  // A folder that does not exist, several levels deep, must be created by restore.
  const auto deep = m_work / "new" / "deep" / "game";
  EXPECT_EQ(run("restore_original", deep).result.answer.text, "\"Successfully restored original bundle\"");
  EXPECT_EQ(state(deep / k_bundle_file_name), "from Collections");
  EXPECT_EQ(state(deep / k_backup_file_name), std::nullopt);

  // Run twice: the second backs up what the first installed, the game's own bundle.
  EXPECT_TRUE(run("restore_original", deep).result.answer.ok);
  EXPECT_EQ(state(deep / k_backup_file_name), "from Collections");
}

TEST_F(BundleFiles, RestoreOnAnInstallFolderHoldingANulByteCreatesNothing) {
  write_file(restore_bundle(), "original");
  fs::create_directories(game());
  // The path carries an embedded NUL, so it is refused as an invalid argument before any folder or
  // file is made.
  const auto r = run("restore_original", game().string() + std::string("/x\0y", 4));
  EXPECT_EQ(r.result.answer.text, "Error creating install directory: Invalid argument");
  EXPECT_TRUE(support::file_names(game()).empty());
}

TEST_F(BundleFiles, RestoreOnAnInstallFolderThatIsAFile) {
  write_file(restore_bundle(), "original");
  // A plain file where the install folder should be is left untouched, and restore fails.
  write_file(game(), "plain file");
  const auto r = run("restore_original", game());
  EXPECT_EQ(r.result.answer.text, "Error creating install directory: Not a directory");
  EXPECT_EQ(state(game()), "plain file");
}

TEST_F(BundleFiles, RemoveOutcomes) {
  struct Case {
    std::string_view what;
    std::optional<std::string> bundle_before, backup_before;
    Expectation outcome;
  };
  // The backup takes precedence: when present it replaces the bundle and is used up; a bundle
  // alone is deleted; and a failed copy back leaves both as they were.
  const Case cases[] = {
      {"empty folder",
       std::nullopt,
       std::nullopt,
       {true, "No bundle file found to remove", std::nullopt, std::nullopt}},
      {"backup wins",
       "installed",
       "original",
       {true, "Successfully restored original bundle", "original", std::nullopt}},
      {"backup without bundle",
       std::nullopt,
       "original",
       {true, "Successfully restored original bundle", "original", std::nullopt}},
      {"bundle only",
       "installed",
       std::nullopt,
       {true, "Successfully removed installed bundle", std::nullopt, std::nullopt}},
      {"backup cannot be copied back",
       std::string(k_dir),
       "original",
       {false, "Error restoring backup: Is a directory", std::string(k_dir), "original"}},
      {"bundle cannot be deleted",
       std::string(k_dir),
       std::nullopt,
       {false, "Error removing bundle: Is a directory", std::string(k_dir), std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game());
    fs::create_directories(game());
    put(bundle(), c.bundle_before);
    put(backup(), c.backup_before);
    expect_outcome(run("remove_installed_collection", game()), c.outcome);
  }
}

TEST_F(BundleFiles, RemoveNeverCreatesTheInstallFolder) {
  // Remove only reports the missing install folder and succeeds, without creating any part of the
  // path.
  auto r = run("remove_installed_collection", m_work / "missing" / "game");
  EXPECT_TRUE(r.result.answer.ok);
  EXPECT_EQ(r.result.answer.text, "\"Install directory does not exist\"");
  EXPECT_FALSE(fs::exists(m_work / "missing"));

  write_file(game(), "plain file");
  // A file in place of the folder is treated as holding no bundle, and it stays as it was.
  r = run("remove_installed_collection", game());
  EXPECT_EQ(r.result.answer.text, "\"No bundle file found to remove\"");
  EXPECT_EQ(state(game()), "plain file");
}

TEST_F(BundleFiles, MissingArgumentIsRejected) {
  for (const auto* name : {"restore_original", "remove_installed_collection"}) {
    // The lowercase key installdirectory does not match, so both commands reject their arguments
    // and create nothing.
    const auto result = support::call_command(name, {{"installdirectory", game().string()}});
    EXPECT_EQ(result.answer.text, fmt::format("invalid args `installDirectory` for command `{}`: command {} "
                                              "missing required key installDirectory",
                                              name, name));
  }
  EXPECT_FALSE(fs::exists(game()));
}

}  // namespace
}  // namespace studvane
