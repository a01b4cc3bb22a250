// base/files.hpp through Win32 calls. A File holds a HANDLE; paths are UTF-16 (path.native()).

#include "base/files.hpp"

#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>

#include "base/text.hpp"

namespace studvane::files {
namespace {

constexpr auto k_lock_poll = std::chrono::milliseconds(10);
// The most one ReadFile or WriteFile call is asked to move.
constexpr DWORD k_chunk = DWORD{1} << 30;
// What every open shares, as a POSIX descriptor blocks no one: others may read, write, rename and
// remove the file meanwhile.
constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

File::Native native_of(HANDLE handle) { return reinterpret_cast<File::Native>(handle); }

// The system would stop at an inner NUL and act on a shorter path than the one asked for.
bool holds_nul(const fs::path& path) { return path.native().find(L'\0') != std::wstring::npos; }

std::error_code invalid_name() { return system_error(ERROR_INVALID_NAME); }

// Opens what the path names, links followed, for `access`; a folder too.
File open_path(const fs::path& path, DWORD access, DWORD flags = 0) {
  return File(native_of(::CreateFileW(path.c_str(), access, k_share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr)));
}

std::expected<Info, std::error_code> info_of(HANDLE handle) {
  // A pipe or a device has no file information to read.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return Info{Kind::other, 0, {}, 1};
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle, &data)) return std::unexpected(last_error());
  Info result;
  result.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::folder : Kind::regular;
  result.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  result.identity = {data.dwVolumeSerialNumber, (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow};
  result.links = data.nNumberOfLinks;
  return result;
}

std::expected<Info, std::error_code> path_info(const fs::path& path) {
  if (holds_nul(path)) return std::unexpected(invalid_name());
  const File file = open_path(path, FILE_READ_ATTRIBUTES);
  if (!file) return std::unexpected(last_error());
  return info_of(handle_of(file));
}

std::error_code write_all_to(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(data.size(), k_chunk));
    if (!::WriteFile(handle, data.data(), size, &written, nullptr)) return last_error();
    data.remove_prefix(written);
  }
  return {};
}

// The system's text as FormatMessageW gives it, without the line end and the full stop it ends
// with, so that it reads as the POSIX texts do; empty when the system has none.
std::string system_text(DWORD number) {
  wchar_t buffer[1024];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, number, 0,
                                        buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::u16string_view text(reinterpret_cast<const char16_t*>(buffer), length);
  const auto trim_end = [&] {
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
      text.remove_suffix(1);
    }
  };
  trim_end();
  if (!text.empty() && text.back() == u'.') text.remove_suffix(1);
  trim_end();
  return utf16_to_utf8_lossy(text);
}

}  // namespace

fs::path path_from_utf8(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  return fs::path(std::wstring(units.begin(), units.end()));
}

std::string utf8_of(const fs::path& path) {
  const std::wstring& native = path.native();
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

std::error_code last_error() { return system_error(static_cast<int>(::GetLastError())); }

std::string error_text(const std::error_code& error) {
  if (error.category() != std::system_category()) return error.message();
  std::string text = system_text(static_cast<DWORD>(error.value()));
  // Wine has no text for some errors.
  return text.empty() ? fmt::format("Error {}", error.value()) : text;
}

void File::reset(Native native) noexcept {
  if (m_native != k_none) ::CloseHandle(reinterpret_cast<HANDLE>(m_native));
  m_native = native;
}

std::error_code File::close() noexcept {
  return ::CloseHandle(reinterpret_cast<HANDLE>(release())) ? std::error_code() : last_error();
}

Kind kind_of(const fs::path& path) {
  const auto found = path_info(path);
  return found ? found->kind : Kind::none;
}

std::error_code attributes_error(const fs::path& path) {
  const auto found = path_info(path);
  return found ? std::error_code() : found.error();
}

std::optional<Identity> identity(const fs::path& path) {
  const auto found = path_info(path);
  if (!found || found->kind == Kind::other) return std::nullopt;
  return found->identity;
}

std::expected<File, std::error_code> open_for_reading(const fs::path& path) {
  if (holds_nul(path)) return std::unexpected(invalid_name());
  File file = open_path(path, GENERIC_READ);
  if (!file) return std::unexpected(last_error());
  return file;
}

std::expected<Info, std::error_code> info(const File& file) { return info_of(handle_of(file)); }

std::expected<RegularFile, std::error_code> open_regular_file(const fs::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  const auto attributes = info(*file);
  if (!attributes) return std::unexpected(attributes.error());
  // What Windows answers when a folder is opened as a file.
  if (attributes->kind == Kind::folder) return std::unexpected(system_error(ERROR_ACCESS_DENIED));
  if (attributes->kind != Kind::regular) return std::unexpected(make_error_code(Failure::not_regular));
  return RegularFile{std::move(*file), *attributes};
}

std::error_code read_all(const File& file, std::string& out) {
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle_of(file), buffer, sizeof buffer, &n, nullptr)) {
      // The writing end of a pipe was closed: its end.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return {};
      return last_error();
    }
    if (n == 0) return {};
    out.append(buffer, n);
  }
}

std::error_code write_all(const File& file, std::string_view data) { return write_all_to(handle_of(file), data); }

std::error_code write_whole_file(const fs::path& path, std::string_view content) {
  if (holds_nul(path)) return invalid_name();
  File file(native_of(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, k_share_all, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file) return last_error();
  if (!::SetEndOfFile(handle_of(file))) return last_error();
  if (const auto error = write_all(file, content)) return error;
  return file.close();
}

std::error_code write_standard(Standard stream, std::string_view data) {
  const HANDLE handle = ::GetStdHandle(stream == Standard::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return system_error(ERROR_INVALID_HANDLE);
  return write_all_to(handle, data);
}

std::expected<NewFile, std::error_code> create_new_file(fs::path path) {
  if (holds_nul(path)) return std::unexpected(invalid_name());
  // CREATE_NEW takes no existing name, a link's included, so nothing is written through one.
  File file(native_of(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, k_share_all, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file) return std::unexpected(last_error());
  return NewFile{std::move(file), std::move(path)};
}

// Windows has no call that starts the write-out without waiting for it; the flush does it all.
void start_writing_out(const File&, std::uint64_t) {}

std::error_code remove_file(const fs::path& path) {
  if (holds_nul(path)) return invalid_name();
  return ::DeleteFileW(path.c_str()) ? std::error_code() : last_error();
}

// Windows cannot flush a folder's names; the renames that need it are made with
// MOVEFILE_WRITE_THROUGH, which returns only once the rename is on the disk.
void flush_folder(const fs::path&) {}

bool on_same_file_system(const File& file, const fs::path& folder) {
  BY_HANDLE_FILE_INFORMATION file_data{};
  BY_HANDLE_FILE_INFORMATION folder_data{};
  const File opened = open_path(folder.empty() ? fs::path(L".") : folder, FILE_READ_ATTRIBUTES);
  return opened && ::GetFileInformationByHandle(handle_of(file), &file_data) &&
         ::GetFileInformationByHandle(handle_of(opened), &folder_data) &&
         file_data.dwVolumeSerialNumber == folder_data.dwVolumeSerialNumber;
}

// Windows' locks are mandatory: while one is held, others cannot write the file (nor read it, for
// an exclusive one), which is what the callers want of them.
std::error_code lock(const File& file, Lock kind, Deadline deadline) {
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == Lock::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  for (;;) {
    OVERLAPPED at{};
    if (::LockFileEx(handle_of(file), flags, 0, MAXDWORD, MAXDWORD, &at)) return {};
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return system_error(static_cast<int>(error));
    if (std::chrono::steady_clock::now() >= deadline) return system_error(ERROR_BUSY);
    std::this_thread::sleep_for(k_lock_poll);
  }
}

struct FolderListing::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  // The entry FindFirstFileExW gave, not yet handed out.
  bool pending = false;
};

FolderListing::FolderListing(std::unique_ptr<State> state) : m_state(std::move(state)) {}

FolderListing::FolderListing(FolderListing&& other) noexcept = default;

FolderListing::~FolderListing() {
  if (m_state != nullptr && m_state->find != INVALID_HANDLE_VALUE) ::FindClose(m_state->find);
}

std::expected<FolderListing, std::error_code> FolderListing::open(const fs::path& folder) {
  if (holds_nul(folder)) return std::unexpected(invalid_name());
  auto state = std::make_unique<State>();
  const fs::path pattern = (folder.empty() ? fs::path(L".") : folder) / L"*";
  state->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (state->find != INVALID_HANDLE_VALUE) {
    state->pending = true;
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND || kind_of(folder) != Kind::folder) {
    // Only an empty folder (a drive's root has no "." either) answers that it found nothing.
    return std::unexpected(last_error());
  }
  return FolderListing(std::move(state));
}

std::optional<std::string> FolderListing::next() {
  State& state = *m_state;
  while (state.find != INVALID_HANDLE_VALUE) {
    if (!state.pending && !::FindNextFileW(state.find, &state.data)) {
      ::FindClose(state.find);
      state.find = INVALID_HANDLE_VALUE;
      break;
    }
    state.pending = false;
    const std::u16string_view name(reinterpret_cast<const char16_t*>(state.data.cFileName));
    if (name != u"." && name != u"..") return utf16_to_utf8_lossy(name);
  }
  return std::nullopt;
}

}  // namespace studvane::files
