// The ways of replacing a file as every system goes them: a copy over the target, a backup that
// outlives the next replace of its source, and a finished file renamed into place.

#include "core/file_replace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "base/files.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using support::patterned_content;
using support::read_file;
using support::write_file;

class FileReplace : public ::testing::Test {
 protected:
  support::TempDir m_dir;
  fs::path source() const { return m_dir / "source.bundle"; }
  fs::path target() const { return m_dir / "game" / "target.bundle"; }
  // What the folder of the target holds besides the names a test expects: a hidden copy left over.
  std::vector<std::string> game_files() const { return support::file_names(target().parent_path()); }
};

TEST_F(FileReplace, CopyOverTargetsOfEverySize) {
  const std::string bundle = patterned_content('a', 300'000);
  write_file(source(), bundle);
  // A missing target, a longer one that must be cut, a shorter one, an empty one.
  for (const std::optional<std::string>& before :
       {std::optional<std::string>(), std::optional(patterned_content('b', 900'000)),
        std::optional(patterned_content('c', 10)), std::optional(std::string())}) {
    SCOPED_TRACE(before ? before->size() : -1);
    fs::create_directories(target().parent_path());
    if (before) write_file(target(), *before);
    const auto copied = replace_file(source(), target());
    ASSERT_TRUE(copied) << files::error_text(copied.error());
    EXPECT_EQ(read_file(target()), bundle);
    EXPECT_EQ(game_files(), std::vector<std::string>{"target.bundle"});
    EXPECT_EQ(read_file(source()), bundle);
    fs::remove_all(target().parent_path());
  }
}

TEST_F(FileReplace, FailuresLeaveTheTargetAsItWas) {
  write_file(target(), "game's own");
  const auto missing = replace_file(m_dir / "no such bundle", target());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(files::error_text(missing.error()).empty());

  fs::create_directories(m_dir / "a folder");
  EXPECT_FALSE(replace_file(m_dir / "a folder", target()));
  // A folder where the target should be is no target.
  write_file(source(), "bundle");
  EXPECT_FALSE(replace_file(source(), m_dir / "a folder"));
  EXPECT_TRUE(fs::is_directory(m_dir / "a folder"));

  EXPECT_EQ(read_file(target()), "game's own");
  EXPECT_EQ(game_files(), std::vector<std::string>{"target.bundle"});
}

// The backup is kept however it is made (a second name, or a copy where the disk takes none), and
// the next replace of the source leaves it as it was.
TEST_F(FileReplace, BackupOutlivesTheNextReplaceOfItsSource) {
  write_file(target(), "game's own");
  const fs::path backup = target().parent_path() / "target.bundle.backup";
  write_file(backup, "an older backup");
  ASSERT_TRUE(keep_as_backup(target(), backup));
  EXPECT_EQ(read_file(backup), "game's own");
  EXPECT_EQ(game_files(), (std::vector<std::string>{"target.bundle", "target.bundle.backup"}));

  write_file(source(), "collection");
  ASSERT_TRUE(replace_file(source(), target()));
  EXPECT_EQ(read_file(target()), "collection");
  EXPECT_EQ(read_file(backup), "game's own");
  const auto target_info = files::open_regular_file(target());
  const auto backup_info = files::open_regular_file(backup);
  ASSERT_TRUE(target_info && backup_info);
  EXPECT_NE(target_info->info.identity, backup_info->info.identity);
  EXPECT_EQ(target_info->info.links, 1u);
  EXPECT_EQ(backup_info->info.links, 1u);
}

TEST_F(FileReplace, FinishedFileIsRenamedIntoPlace) {
  write_file(source(), "downloaded");
  write_file(target(), "game's own");
  const auto moved = move_over(source(), target());
  ASSERT_TRUE(moved) << files::error_text(moved.error());
  EXPECT_TRUE(*moved);
  EXPECT_EQ(read_file(target()), "downloaded");
  EXPECT_FALSE(fs::exists(source()));
  EXPECT_EQ(game_files(), std::vector<std::string>{"target.bundle"});

  // Nothing to move: the caller copies instead, and nothing changed.
  const auto nothing = move_over(m_dir / "no such file", target());
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(read_file(target()), "downloaded");
}

// A kill between naming a whole copy and renaming it leaves the hidden name behind: the next replace
// removes one older than a minute, and nothing else.
TEST_F(FileReplace, LeftOverCopiesGoWithTheNextReplace) {
  write_file(source(), "collection");
  write_file(target(), "game's own");
  const auto now = fs::file_time_type::clock::now();
  const struct {
    std::string name;
    fs::file_time_type written;
    bool stays;
  } copies[] = {
      {".target.bundle.partial-Ab3dE9", now - std::chrono::minutes(5), false},
      {".target.bundle.partial-Young1", now, true},
      {".target.bundle.partial-TooLong", now - std::chrono::minutes(5), true},
      {".other.bundle.partial-Ab3dE9", now - std::chrono::minutes(5), true},
  };
  for (const auto& copy : copies) {
    write_file(target().parent_path() / copy.name, "half");
    fs::last_write_time(target().parent_path() / copy.name, copy.written);
  }
  ASSERT_TRUE(replace_file(source(), target()));
  for (const auto& copy : copies) EXPECT_EQ(fs::exists(target().parent_path() / copy.name), copy.stays) << copy.name;
  EXPECT_EQ(read_file(target()), "collection");
}

}  // namespace
}  // namespace studvane
