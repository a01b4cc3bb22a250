// This machine's backend of platform/platform.hpp: Windows, through the wide Win32 calls. Text
// crosses the seam as UTF-8 and paths as the system's own UTF-16.

#include <windows.h>
// After windows.h, which these need.
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <cwchar>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/path_key.hpp"
#include "platform/platform.hpp"
#include "platform/registry.hpp"
#include "shared.hpp"

namespace studvane::platform {
namespace {

std::wstring wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string error_text(DWORD error) { return files::error_text(files::system_error(static_cast<int>(error))); }

// Text of a call that answers the length it needs when the buffer is too small.
template <typename Call>
std::optional<std::wstring> grown_text(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return std::nullopt;
    if (got < buffer.size()) {
      buffer.resize(got);
      return buffer;
    }
    buffer.resize(got + 1);
  }
}

// The registry as Steam's installer leaves it: keys opened read-only in the process's own view.
class SystemRegistry final : public Registry {
 public:
  std::optional<RegistryValue> read_local_machine(std::string_view key, std::string_view value_name) const override {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    const std::wstring name = wide(value_name);
    std::optional<RegistryValue> found;
    std::vector<std::uint8_t> data(512);
    for (;;) {
      DWORD type = REG_NONE;
      DWORD size = static_cast<DWORD>(data.size());
      const LSTATUS status = ::RegQueryValueExW(opened, name.c_str(), nullptr, &type, data.data(), &size);
      if (status == ERROR_MORE_DATA) {
        // The value may grow between the two reads: ask again with what it needs now.
        data.resize(std::max<std::size_t>(size, data.size() * 2));
        continue;
      }
      if (status == ERROR_SUCCESS) {
        data.resize(size);
        found = RegistryValue{static_cast<RegistryType>(type), std::move(data)};
      }
      break;
    }
    ::RegCloseKey(opened);
    return found;
  }
};

// Quoted so that the program's CommandLineToArgvW reads the argument back whole: backslashes are
// doubled only before a quote and at the end, inside the quotes.
void append_argument(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The program's name is read up to the next space, or between quotes with no escapes at all.
std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line = L"\"" + wide(argv[0]) + L"\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += L' ';
    append_argument(line, wide(argv[i]));
  }
  return line;
}

std::optional<std::wstring>& start_environment_slot() {
  static std::optional<std::wstring> slot;
  return slot;
}

// ShellExecuteW answers a failure as a number of its own below 33; most are Win32 errors already.
DWORD shell_error(INT_PTR answer) {
  switch (answer) {
    case 0:
    case SE_ERR_OOM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDEBUSY:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDETIMEOUT:
      return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    default:
      return static_cast<DWORD>(answer);
  }
}

// Steam's folder as its installer writes it in the registry.
class InstalledSteamFolders final : public SteamFolders {
 public:
  std::vector<fs::path> candidates() const override { return m_folders.candidates(); }

 private:
  SystemRegistry m_registry;
  RegistrySteamFolders m_folders{m_registry};
};

class WindowsLauncher final : public Launcher {
 public:
  std::expected<void, std::string> open_address(const std::string& address) override {
    if (const auto refused = nul_byte_error(address)) return std::unexpected(files::error_text(refused));
    // A handler may be a shell extension, which wants COM on the calling thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto answer = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (answer <= 32) return std::unexpected(error_text(shell_error(answer)));
    return {};
  }
  std::expected<void, std::string> open_folder(const std::string& path) override {
    return spawn_detached({"explorer", path});
  }
};

struct ThreadStart {
  std::wstring name;
  const std::function<void()>* job = nullptr;
};

// Looked up rather than linked: a Windows older than 10's 1607 has none, and its threads stay unnamed.
using SetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PCWSTR);

DWORD WINAPI run_thread_start(void* data) {
  const auto* start = static_cast<const ThreadStart*>(data);
  static const auto describe = reinterpret_cast<SetThreadDescriptionCall>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (describe != nullptr) describe(::GetCurrentThread(), start->name.c_str());
  (*start->job)();
  return 0;
}

}  // namespace

const SteamFolders& system_steam_folders() {
  static const InstalledSteamFolders folders;
  return folders;
}

Launcher& system_launcher() {
  static WindowsLauncher launcher;
  return launcher;
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (auto refused = argument_refusal(argv)) return std::unexpected(std::move(*refused));
  std::wstring line = command_line(argv);
  std::wstring environment;
  if (const auto& taken = start_environment_slot()) environment = *taken;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // No handle of ours is inherited; the program searched for is found as CreateProcessW finds
  // one: the program's own folder first, then the current one, the system's and PATH.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        environment.empty() ? nullptr : environment.data(), nullptr, &startup, &started)) {
    return std::unexpected(error_text(::GetLastError()));
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

void remember_start_environment() {
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return;
  // The block ends with an empty entry: two NULs in a row.
  const wchar_t* end = block;
  while (end[0] != L'\0' || end[1] != L'\0') ++end;
  start_environment_slot() = std::wstring(static_cast<const wchar_t*>(block), end + 2);
  ::FreeEnvironmentStringsW(block);
}

std::error_code nul_byte_error(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return {};
  return files::system_error(ERROR_INVALID_PARAMETER);
}

std::expected<std::string, std::string> folder_uri(const std::string& path) {
  if (const auto refused = nul_byte_error(path)) return std::unexpected(files::error_text(refused));
  fs::path absolute = files::path_from_utf8(path);
  if (!is_absolute_path(absolute)) {
    if (const auto current = current_folder()) absolute = *current / absolute;
  }
  std::string text = files::utf8_of(absolute);
  std::string uri = "file://";
  // A network path names its server as the host; a drive path has none.
  if (text.starts_with("\\\\")) {
    text.erase(0, 2);
  } else {
    uri += '/';
  }
  static constexpr char k_hex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      uri += '/';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-._~/:").find(c) != std::string_view::npos) {
      uri += c;
    } else {
      uri += {'%', k_hex[byte >> 4], k_hex[byte & 15]};
    }
  }
  return uri;
}

SystemKind system_kind() { return SystemKind::windows; }

namespace {

std::optional<fs::path> known_folder(const KNOWNFOLDERID& id) {
  PWSTR found = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &found);
  std::optional<fs::path> folder;
  if (SUCCEEDED(result) && found != nullptr) folder = fs::path(found);
  ::CoTaskMemFree(found);
  return folder;
}

}  // namespace

std::optional<fs::path> home_folder() { return known_folder(FOLDERID_Profile); }

std::optional<fs::path> roaming_app_data_folder() { return known_folder(FOLDERID_RoamingAppData); }

fs::path temp_folder() {
  if (auto folder = grown_text([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); })) {
    return fs::path(std::move(*folder));
  }
  return fs::path(L"C:\\Windows\\Temp\\");
}

std::optional<fs::path> current_folder() {
  auto folder = grown_text([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
  if (!folder) return std::nullopt;
  return fs::path(std::move(*folder));
}

std::optional<fs::path> executable_path() {
  // A path that does not fit comes back cut to the buffer's size, which is then grown.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return std::nullopt;
    if (got < buffer.size()) {
      buffer.resize(got);
      return fs::path(std::move(buffer));
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<fs::path, std::error_code> canonical_path(const fs::path& path) {
  // No access is asked for, so a file that others hold open, or a folder, opens all the same.
  HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(files::last_error());
  auto final_path = grown_text([file](wchar_t* buffer, DWORD size) {
    return ::GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  const std::error_code error = final_path ? std::error_code() : files::last_error();
  ::CloseHandle(file);
  if (!final_path) return std::unexpected(error);
  return fs::path(std::move(*final_path));
}

// A drive with its root (C:\), or a network or device path (\\server\share, \\?\C:\), which has its
// root in its prefix; C:Steam and \Steam depend on the current drive and folder.
bool is_absolute_path(const fs::path& path) {
  const std::wstring& p = path.native();
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const bool letter = p.size() >= 3 && ((p[0] >= L'a' && p[0] <= L'z') || (p[0] >= L'A' && p[0] <= L'Z'));
  if (letter && p[1] == L':' && separator(p[2])) return true;
  return p.size() >= 2 && separator(p[0]) && separator(p[1]);
}

std::string path_key(const fs::path& path) {
  const std::wstring& native = path.native();
  const std::u16string key =
      windows_path_key(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
  return std::string(reinterpret_cast<const char*>(key.data()), key.size() * sizeof(char16_t));
}

void set_variable_unless_set(const std::string& name, const std::string& value) {
  const std::wstring wide_name = wide(name);
  if (::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0) != 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return;
  }
  const std::wstring wide_value = wide(value);
  // The C runtime keeps a copy of its own, which getenv reads (as the HTTP library does).
  ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
  if (!wide_value.empty()) ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
}

// Windows has no SIGPIPE: a write to a closed pipe fails already.
void ignore_broken_pipe() {}

std::expected<void, std::string> run_on_new_thread(const std::string& name, std::size_t stack_size,
                                                   const std::function<void()>& job) {
  ThreadStart start{wide(name), &job};
  // The size is the whole stack reserved, not only its first commit.
  HANDLE thread =
      ::CreateThread(nullptr, stack_size, run_thread_start, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return std::unexpected(error_text(::GetLastError()));
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return {};
}

// Files here are handles, never the C runtime's descriptors 0 to 2, and a write past a size limit
// fails without a signal: only the start environment is noted.
void prepare_process() { remember_start_environment(); }

}  // namespace studvane::platform
