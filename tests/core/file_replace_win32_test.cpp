// Where replacing a file on Windows differs: a bundle the running game holds open, read-only
// files, and the attributes a copy takes.

#include <gtest/gtest.h>
#include <windows.h>

#include "base/files.hpp"
#include "core/file_replace.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using support::read_file;
using support::write_file;

class WindowsReplace : public ::testing::Test {
 protected:
  support::TempDir m_dir;
  fs::path source() const { return m_dir / "collection.bundle"; }
  fs::path game() const { return m_dir / "game"; }
  fs::path bundle() const { return game() / "art.bundle"; }
  fs::path backup() const { return game() / "art.bundle.backup"; }

  void SetUp() override {
    write_file(source(), "collection");
    write_file(bundle(), "game's own");
  }
  static files::File hold(const fs::path& path, DWORD share) {
    return files::File(reinterpret_cast<files::File::Native>(
        ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  }
  static void make_read_only(const fs::path& path) {
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  static DWORD attributes(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }
};

// The game running holds its bundle open without letting others replace or write it: the copy
// fails with the system's text and the game's bytes stay; once the game is gone it goes through.
TEST_F(WindowsReplace, BundleHeldOpenByTheGame) {
  for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(share);
    {
      const files::File game_handle = hold(bundle(), share);
      ASSERT_TRUE(game_handle);
      const auto copied = replace_file(source(), bundle());
      ASSERT_FALSE(copied);
      const std::string text = files::error_text(copied.error());
      EXPECT_FALSE(text.empty());
      EXPECT_FALSE(text.starts_with("Error ")) << text;
      EXPECT_EQ(support::file_names(game()), std::vector<std::string>{"art.bundle"});

      // The finished download is not renamed over it either, and stays where it is.
      write_file(m_dir / "download.bundle", "downloaded");
      EXPECT_FALSE(move_over(m_dir / "download.bundle", bundle()).value_or(true));
      EXPECT_EQ(read_file(m_dir / "download.bundle"), "downloaded");
    }
    EXPECT_EQ(read_file(bundle()), "game's own");
  }
  ASSERT_TRUE(replace_file(source(), bundle()));
  EXPECT_EQ(read_file(bundle()), "collection");
}

// The backup of a bundle the game holds: made where the game lets it be read, and the bundle
// itself is never touched.
TEST_F(WindowsReplace, BackupOfABundleHeldOpen) {
  {
    const files::File game_handle = hold(bundle(), FILE_SHARE_READ);
    ASSERT_TRUE(keep_as_backup(bundle(), backup()));
  }
  EXPECT_EQ(read_file(backup()), "game's own");
  EXPECT_EQ(read_file(bundle()), "game's own");
  {
    const files::File game_handle = hold(bundle(), 0);
    EXPECT_FALSE(keep_as_backup(bundle(), m_dir / "second.backup"));
  }
  EXPECT_FALSE(fs::exists(m_dir / "second.backup"));
  EXPECT_EQ(read_file(bundle()), "game's own");
}

// Where the backup cannot be a second name (the bundle has another one already), it is a copy, and
// what the other name holds never changes.
TEST_F(WindowsReplace, BackupOfABundleWithAnotherNameIsACopy) {
  const fs::path other_name = m_dir / "other name";
  ASSERT_TRUE(::CreateHardLinkW(other_name.c_str(), bundle().c_str(), nullptr));
  ASSERT_TRUE(keep_as_backup(bundle(), backup()));
  ASSERT_TRUE(replace_file(source(), bundle()));
  const auto kept = files::open_regular_file(backup());
  const auto other = files::open_regular_file(other_name);
  ASSERT_TRUE(kept && other);
  EXPECT_NE(kept->info.identity, other->info.identity);
  EXPECT_EQ(kept->info.links, 1u);
  EXPECT_EQ(read_file(backup()), "game's own");
  EXPECT_EQ(read_file(other_name), "game's own");
  EXPECT_EQ(read_file(bundle()), "collection");
}

// A read-only target refuses every way of replacing it, as a plain overwrite would.
TEST_F(WindowsReplace, ReadOnlyTargetIsRefused) {
  make_read_only(bundle());
  const auto copied = replace_file(source(), bundle());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), std::errc::permission_denied);
  EXPECT_FALSE(move_over(source(), bundle()).value_or(true));
  EXPECT_EQ(read_file(source()), "collection");

  write_file(backup(), "older backup");
  make_read_only(backup());
  ::SetFileAttributesW(bundle().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(keep_as_backup(bundle(), backup()));
  EXPECT_EQ(read_file(backup()), "older backup");
  EXPECT_EQ(read_file(bundle()), "game's own");
  EXPECT_EQ(support::file_names(game()), (std::vector<std::string>{"art.bundle", "art.bundle.backup"}));
}

// Why the refusal is checked at all: Windows refuses the rename over a read-only file itself.
TEST_F(WindowsReplace, WindowsRefusesTheRenameOverAReadOnlyFile) {
  if (support::running_under_wine()) GTEST_SKIP() << "Wine renames over a read-only file, which Windows refuses";
  make_read_only(bundle());
  EXPECT_FALSE(::MoveFileExW(source().c_str(), bundle().c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(::GetLastError(), DWORD{ERROR_ACCESS_DENIED});
}

// The copy is hidden only while it is written: the target ends with its own attributes, a new one
// with a plain file's.
TEST_F(WindowsReplace, CopyTakesTheTargetsAttributes) {
  const fs::path fresh = game() / "fresh.bundle";
  ASSERT_TRUE(replace_file(source(), fresh));
  EXPECT_EQ(attributes(fresh) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0u);

  ASSERT_TRUE(::SetFileAttributesW(bundle().c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(replace_file(source(), bundle()));
  EXPECT_EQ(read_file(bundle()), "collection");
  EXPECT_EQ(attributes(bundle()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE});
}

// The error texts the commands show: the system's own, without its line end and full stop, and a
// number where the system has none.
TEST(WindowsErrorText, SystemTextsAndNumbers) {
  // Wine has texts of its own.
  EXPECT_EQ(files::error_text(files::system_error(ERROR_FILE_NOT_FOUND)),
            support::running_under_wine() ? "File not found" : "The system cannot find the file specified");
  EXPECT_EQ(files::error_text(files::system_error(0x2000'0123)), "Error 536871203");
  EXPECT_EQ(files::error_text(files::Failure::not_regular), "Not a regular file");
}

TEST(WindowsPaths, Utf8RoundTripAndNul) {
  const std::string name = "Bo\xc3\xb6ts \xe2\x80\x94 \xf0\x9f\x91\x9f";
  const fs::path path = files::path_from_utf8(name);
  EXPECT_EQ(path.native(), L"Bo\u00f6ts \u2014 \U0001F45F");
  EXPECT_EQ(files::utf8_of(path), name);
  // An unpaired surrogate cannot be UTF-8.
  EXPECT_EQ(files::utf8_of(fs::path(std::wstring{L'a', wchar_t(0xD800)})), "a\xef\xbf\xbd");

  support::TempDir dir;
  write_file(dir / path, "named");
  EXPECT_EQ(files::read_whole_file(dir / path).value_or(""), "named");
  EXPECT_EQ(support::file_names(dir.path()), std::vector<std::string>{name});
  // A NUL ends the name as the system reads it: the path names nothing, though the part before it does.
  EXPECT_FALSE(files::exists(dir / files::path_from_utf8(name + std::string(1, '\0') + "x")));
}

}  // namespace
}  // namespace studvane
