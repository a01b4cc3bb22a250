// Stands in for the file manager in the launcher's tests: writes down its command line and the
// arguments CommandLineToArgvW reads from it, UTF-8 and each ended by a NUL, to the file named by
// STUDVANE_STAND_IN_LOG, then ends. The file appears whole or not at all.

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <string>

int wmain() {
  wchar_t log[32768];
  const DWORD length = ::GetEnvironmentVariableW(L"STUDVANE_STAND_IN_LOG", log, 32768);
  if (length == 0 || length >= 32768) return 2;
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return 2;
  std::string noted;
  const auto note = [&noted](const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    noted += utf8;
    noted += '\0';
  };
  note(::GetCommandLineW());
  for (int i = 1; i < count; ++i) note(arguments[i]);
  ::LocalFree(arguments);
  const std::wstring part = std::wstring(log) + L".part";
  HANDLE file = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  const BOOL wrote = ::WriteFile(file, noted.data(), static_cast<DWORD>(noted.size()), &written, nullptr);
  ::CloseHandle(file);
  if (!wrote || !::MoveFileExW(part.c_str(), log, MOVEFILE_REPLACE_EXISTING)) return 2;
  return 0;
}
