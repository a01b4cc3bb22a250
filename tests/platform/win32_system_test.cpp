// The Win32 side's own cases: the live registry, the launcher and the known folders.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/files.hpp"
#include "platform/platform.hpp"
#include "platform/registry.hpp"
#include "scratch_folder.hpp"

namespace studvane::platform {
namespace {

using namespace std::string_literals;
using test::ScratchFolder;
using test::utf8_path;

// The keys Steam's installer writes: the 32-bit one through the 32-bit view, as a 32-bit
// installer does, which the 64-bit view shows under WOW6432Node.
constexpr REGSAM k_view_32 = KEY_WOW64_32KEY;
constexpr REGSAM k_view_64 = KEY_WOW64_64KEY;
const wchar_t* const k_steam_key = L"SOFTWARE\\Valve\\Steam";

// Steam's key in one view for the scope, holding only the values written to it.
class SteamKey {
 public:
  explicit SteamKey(REGSAM view) : m_view(view) {
    remove();
    const LSTATUS created = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, k_steam_key, 0, nullptr, 0, KEY_ALL_ACCESS | m_view,
                                              nullptr, &m_key, nullptr);
    if (created != ERROR_SUCCESS) m_key = nullptr;
  }
  ~SteamKey() {
    if (m_key != nullptr) ::RegCloseKey(m_key);
    remove();
  }
  SteamKey(const SteamKey&) = delete;
  SteamKey& operator=(const SteamKey&) = delete;
  bool ok() const { return m_key != nullptr; }
  void set(DWORD type, const std::wstring& data) { set_bytes(type, data.data(), data.size() * sizeof(wchar_t)); }
  void set_text(DWORD type, const fs::path& path) { set(type, path.native() + L'\0'); }
  void set_bytes(DWORD type, const void* data, std::size_t size) {
    ::RegSetValueExW(m_key, L"InstallPath", 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
  }

 private:
  void remove() { ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, k_steam_key, m_view, 0); }
  REGSAM m_view;
  HKEY m_key = nullptr;
};

fs::path made_folder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

TEST(SystemSteamFolders, ReadsBothKeysOfTheLiveRegistry) {
  ScratchFolder scratch;
  const fs::path x86 = made_folder(scratch / utf8_path("Steam (x86) \xE2\x9C\x93"));
  const fs::path x64 = made_folder(scratch / "Steam");
  const auto& steam = system_steam_folders();
  {
    SteamKey wow(k_view_32);
    SteamKey plain(k_view_64);
    ASSERT_TRUE(wow.ok() && plain.ok()) << "no write access to HKEY_LOCAL_MACHINE";
    EXPECT_EQ(steam.candidates(), std::vector<fs::path>{}) << "the keys hold no InstallPath yet";

    wow.set_text(REG_SZ, x86);
    plain.set_text(REG_SZ, x64);
    EXPECT_EQ(steam.candidates(), (std::vector<fs::path>{x86, x64}));

    // A number is no folder; an expandable string is taken as stored; a multi-string's entries are
    // lines of one text.
    const DWORD number = 1;
    wow.set_bytes(REG_DWORD, &number, sizeof number);
    plain.set(REG_EXPAND_SZ, L"%ProgramFiles%\\Steam\0"s);
    EXPECT_EQ(steam.candidates(), std::vector<fs::path>{fs::path(L"%ProgramFiles%\\Steam")});
    wow.set(REG_MULTI_SZ, L"C:\\One\0D:\\Two\0\0"s);
    EXPECT_EQ(steam.candidates(),
              (std::vector<fs::path>{fs::path(L"C:\\One\nD:\\Two"), fs::path(L"%ProgramFiles%\\Steam")}));

    // A value longer than any first guess of its size is read whole.
    const std::wstring deep = L"C:\\" + std::wstring(3000, L'd');
    plain.set(REG_SZ, deep + L'\0');
    EXPECT_EQ(steam.candidates().back(), fs::path(deep));
  }
  EXPECT_EQ(steam.candidates(), std::vector<fs::path>{}) << "the keys were removed";
}

// What the stand-in was started with.
struct Start {
  std::string command_line;
  std::vector<std::string> arguments;
};

// The stand-in explorer.exe beside this test is the one started: the program's own folder is
// searched first. Its log goes where the environment says.
class StandIn {
 public:
  StandIn() : m_log(m_scratch / "arguments") { ::SetEnvironmentVariableW(L"STUDVANE_STAND_IN_LOG", m_log.c_str()); }
  ~StandIn() { ::SetEnvironmentVariableW(L"STUDVANE_STAND_IN_LOG", nullptr); }
  // The next start's note, once there; nullopt after 10 s without one.
  std::optional<Start> next() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(m_log)) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string noted;
    {
      std::ifstream in(m_log, std::ios::binary);
      noted.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(m_log);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t end; (end = noted.find('\0', start)) != std::string::npos; start = end + 1) {
      pieces.push_back(noted.substr(start, end - start));
    }
    if (pieces.empty()) return Start{};
    return Start{pieces.front(), std::vector<std::string>(pieces.begin() + 1, pieces.end())};
  }

 private:
  ScratchFolder m_scratch;
  fs::path m_log;
};

TEST(OpenFolder, ExplorerGetsThePathAsItsOneArgument) {
  StandIn explorer;
  const std::string paths[] = {
      "C:\\Games\\Collections",
      "C:\\Program Files\\Steam",
      "C:\\Program Files\\Steam\\",
      "C:\\a \\\\b\\\\",
      "C:\\say \"hi\"\\there",
      "\"",
      "",
      "relative\\Coll\xC3\xA9"
      "ctions",
      "tab\there & caret ^ % percent",
  };
  for (const auto& path : paths) {
    const auto opened = system_launcher().open_folder(path);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const auto start = explorer.next();
    ASSERT_TRUE(start.has_value()) << "explorer did not start for " << path;
    EXPECT_EQ(start->arguments, std::vector<std::string>{path}) << "command line " << start->command_line;
  }
}

TEST(OpenFolder, AProgramThatCannotStartIsTheSystemsError) {
  const auto started = spawn_detached({"studvane-no-such-program"});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), files::error_text(files::system_error(ERROR_FILE_NOT_FOUND)));
  EXPECT_EQ(spawn_detached({"explorer", "a\0b"s}).error(),
            files::error_text(files::system_error(ERROR_INVALID_PARAMETER)));
}

// A scheme of the test's own, started by the stand-in: what the default handler is handed. Written
// through the merged classes key, which is the user's own for a user without rights on the
// machine's.
class SchemeHandler {
 public:
  SchemeHandler() {
    const std::wstring command = L"\"" + executable_path()->parent_path().native() + L"\\explorer.exe\" \"%1\"";
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, L"studvane-test\\shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr) == ERROR_SUCCESS) {
      ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
      ::RegCloseKey(key);
    }
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, L"studvane-test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      ::RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
      ::RegCloseKey(key);
    }
  }
  ~SchemeHandler() { ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"studvane-test"); }
};

TEST(OpenAddress, TheDefaultHandlerGetsTheAddressWhole) {
  StandIn handler;
  SchemeHandler scheme;
  const std::string address = "studvane-test://host/a b?x=1&y=^2%20|z>3";
  const auto opened = system_launcher().open_address(address);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto start = handler.next();
  ASSERT_TRUE(start.has_value()) << "the handler did not start";
  EXPECT_EQ(start->arguments, std::vector<std::string>{address}) << "command line " << start->command_line;
}

TEST(OpenAddress, AnAddressWithoutAHandlerIsRefusedWithTheSystemsText) {
  const auto opened = system_launcher().open_address("studvane-unknown-scheme:x");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());
}

TEST(KnownFolders, RoamingApplicationData) {
  const auto roaming = roaming_app_data_folder();
  ASSERT_TRUE(roaming.has_value());
  EXPECT_TRUE(is_absolute_path(*roaming));
  EXPECT_TRUE(fs::is_directory(*roaming));
  EXPECT_EQ(path_key(roaming->filename()), path_key("Roaming")) << *roaming;
}

}  // namespace
}  // namespace studvane::platform
