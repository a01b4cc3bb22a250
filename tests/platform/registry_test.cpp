/*
 * Tests how registry values become text and how find_steam_install_path picks a Steam folder,
 * using a FakeRegistry in place of the system's. registry_text turns the string types from
 * UTF-16LE bytes into UTF-8 and drops their trailing NULs. Every other type counts as missing.
 * find_steam_install_path asks RegistrySteamFolders for the WOW6432Node key's InstallPath before
 * the plain key's, and takes a value only when it names a folder that exists. For that reason the
 * tests make real folders in a TempDir.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "core/steam_library.hpp"
#include "support/test_support.hpp"

namespace studvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using support::FakeRegistry;
using support::TempDir;
using support::utf16le_bytes;

// The 32-bit view's key, as the 64-bit view shows it; the tests expect it to win over the plain
// key.
const std::string k_wow_key = "SOFTWARE\\WOW6432Node\\Valve\\Steam";
const std::string k_plain_key = "SOFTWARE\\Valve\\Steam";

// Returns the path it made, so a test can create a folder and name it in one expression.
fs::path make_folder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

TEST(RegistryText, StringTypesConvertOthersCountAsMissing) {
  struct Case {
    RegistryType type;
    std::u16string units;
    std::optional<std::string> text;
  };
  // One trailing NUL, two, or none all give the same text, and an inner NUL in a plain string
  // stays, as in "a\0b\0" giving "a\0b". A lone surrogate, high or low, becomes one three-byte
  // sequence rather than an error, and a surrogate pair becomes one four-byte sequence.
  // Multi-string entries are joined by line feeds. Numbers, binary, none and the out-of-range type
  // 11 give nullopt.
  const Case cases[] = {
      {RegistryType::sz, u"C:\\Steam\0\0"s, "C:\\Steam"},
      {RegistryType::sz, u"C:\\Steam"s, "C:\\Steam"},
      {RegistryType::sz, u""s, ""},
      {RegistryType::sz, u"a\0b\0"s, "a\0b"s},
      {RegistryType::expand_sz, u"%ProgramFiles%\\Steam\0"s, "%ProgramFiles%\\Steam"},
      {RegistryType::multi_sz, u"C:\\One\0D:\\Two\0\0"s, "C:\\One\nD:\\Two"},
      {RegistryType::sz,
       {u'a', char16_t(0xD800), u'b', u'\0'},
       "a\xEF\xBF\xBD"
       "b"},
      {RegistryType::sz, {u'a', char16_t(0xDC00)}, "a\xEF\xBF\xBD"},
      {RegistryType::sz, {char16_t(0xD83D), char16_t(0xDE00), u'\0'}, "\xF0\x9F\x98\x80"},
      {RegistryType::sz, u"St\u00e9am\0"s,
       "St\xC3\xA9"
       "am"},
      {RegistryType::dword, {char16_t(1), char16_t(0)}, std::nullopt},
      {RegistryType::binary, u"C:\\Steam\0"s, std::nullopt},
      {RegistryType::none, u"C:\\Steam\0"s, std::nullopt},
      {RegistryType(11), u"C:\\Steam\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    // The units go through utf16le_bytes to make the stored bytes. The message prints the type and
    // unit count because a u16string has no stream output.
    EXPECT_EQ(registry_text(RegistryValue{c.type, utf16le_bytes(c.units)}), c.text)
        << "type " << static_cast<int>(c.type) << ", " << c.units.size() << " units";
  }
}

TEST(FindSteamInstallPath, PlainKeyServesWhenTheWowKeyDoesNot) {
  TempDir tmp;
  const fs::path steam = make_folder(tmp / "Steam");
  // Three ways the WOW key can fail to name a folder: absent, naming a folder that does not exist,
  // or not a string at all.
  const std::vector<std::pair<std::string, std::optional<RegistryValue>>> wow_values = {
      {"missing", std::nullopt},
      {"folder gone", RegistryValue{RegistryType::sz, utf16le_bytes(u"/nonexistent/Steam\0"s)}},
      {"number", RegistryValue{RegistryType::dword, {1, 0, 0, 0}}},
  };
  for (const auto& [label, wow] : wow_values) {
    // A fresh registry for each case, so no value from an earlier case is left behind.
    FakeRegistry registry;
    if (wow) registry.set(k_wow_key, "InstallPath", *wow);
    registry.set_text(k_plain_key, "InstallPath", files::utf8_of(steam));
    EXPECT_EQ(find_steam_install_path(RegistrySteamFolders(registry)), steam) << label;
  }
}

TEST(FindSteamInstallPath, WowKeyWinsWhenBothExist) {
  TempDir tmp;
  FakeRegistry registry;
  registry.set_text(k_wow_key, "InstallPath", files::utf8_of(make_folder(tmp / "x86")));
  registry.set_text(k_plain_key, "InstallPath", files::utf8_of(make_folder(tmp / "x64")));
  EXPECT_EQ(find_steam_install_path(RegistrySteamFolders(registry)), tmp / "x86");
}

TEST(FindSteamInstallPath, ExpandableStringIsTakenLiterally) {
  TempDir tmp;
  make_folder(tmp / "Steam");
  // With SteamHome set, an expansion of "%SteamHome%" would name tmp/Steam, which exists. Only the
  // unexpanded name can explain the nullopt on the next check.
  support::ScopedEnv env("SteamHome", "Steam");
  FakeRegistry registry;
  const std::string literal = files::utf8_of(tmp.path()) + "/%SteamHome%";
  registry.set_text(k_plain_key, "InstallPath", literal, RegistryType::expand_sz);
  EXPECT_EQ(find_steam_install_path(RegistrySteamFolders(registry)), std::nullopt);
  // Once a folder literally named "%SteamHome%" exists, the same value is accepted.
  make_folder(files::path_from_utf8(literal));
  EXPECT_EQ(find_steam_install_path(RegistrySteamFolders(registry)), files::path_from_utf8(literal));
}

TEST(FindSteamInstallPath, ValueShapesThatNameNoFolder) {
  TempDir tmp;
  const fs::path steam = make_folder(tmp / "Steam");
  // No keys at all give nullopt.
  EXPECT_EQ(find_steam_install_path(RegistrySteamFolders(FakeRegistry{})), std::nullopt);

  // An inner NUL makes a malformed path, not the shorter folder before it.
  FakeRegistry inner_nul;
  inner_nul.set_text(k_plain_key, "InstallPath", files::utf8_of(steam) + "\0/x"s);
  EXPECT_EQ(find_steam_install_path(RegistrySteamFolders(inner_nul)), std::nullopt);
}

TEST(FindSteamInstallPath, MultiStringNamesTheFolderOfItsLines) {
  // The test needs a folder whose name holds a line feed.
  if (system_kind() == SystemKind::windows) GTEST_SKIP() << "no Windows file name holds a line feed";
  TempDir tmp;
  FakeRegistry multi;
  const fs::path two_lines = make_folder(tmp / "one\ntwo");
  // The value is stored as two NUL-separated entries. It is read back joined by a line feed, so it
  // names the folder "one\ntwo".
  multi.set_text(k_plain_key, "InstallPath", files::utf8_of(tmp.path()) + "/one\0two\0"s, RegistryType::multi_sz);
  EXPECT_EQ(find_steam_install_path(RegistrySteamFolders(multi)), two_lines);
}

}  // namespace
}  // namespace studvane::platform
