// What the Windows ways of replacing a file share: the source and the target as they are found, the
// copy of the bytes, the attributes, the hidden names and what a kill leaves of them.

#include "replace_common.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace studvane::platform {
namespace {

// A hidden copy this young may belong to a writer that has not taken its lock yet.
constexpr auto k_abandoned_after = std::chrono::minutes(1);
constexpr std::wstring_view k_partial = L".partial-";
constexpr std::size_t k_random_letters = 6;

std::wstring hidden_prefix(const fs::path& target) {
  return L"." + target.filename().native() + std::wstring(k_partial);
}

// FILETIME counts 100 ns steps from 1601; the system clock counts from 1970.
std::chrono::system_clock::time_point from_file_time(const FILETIME& time) {
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  constexpr std::uint64_t k_ticks_to_1970 = 116444736000000000ULL;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::microseconds((static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(k_ticks_to_1970)) / 10)));
}

}  // namespace

std::expected<CopyTarget, std::error_code> check_copy_target(const fs::path& path, const fs::path& folder) {
  CopyTarget target{path, folder, false, 0};
  // Reading attributes opens no data, so a target another program holds is still found.
  const files::File opened(
      win32::native_of(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, win32::k_share_all, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  BY_HANDLE_FILE_INFORMATION data{};
  if (!opened || !::GetFileInformationByHandle(win32::handle_of(opened), &data)) return target;
  target.exists = true;
  // Windows refuses to rename over a read-only file as it refuses to write one (Wine renames over
  // it, so it is checked here), and a folder is no target.
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return std::unexpected(files::system_error(ERROR_ACCESS_DENIED));
  }
  target.permissions = data.dwFileAttributes & win32::k_kept_attributes;
  return target;
}

void remove_abandoned_copies(const fs::path& folder, const fs::path& target) {
  const std::string prefix = files::utf8_of(hidden_prefix(target));
  const auto abandoned_before = std::chrono::system_clock::now() - k_abandoned_after;
  auto listing = files::FolderListing::open(folder);
  if (!listing) return;
  while (const auto name = listing->next()) {
    if (name->size() != prefix.size() + k_random_letters || !name->starts_with(prefix)) continue;
    // A copy is locked for as long as its writer lives, and was written less than a minute ago
    // before that, so one that is older and can be locked here is left over. It is removed through
    // this handle, so that nothing put in its place meanwhile goes.
    const fs::path path = folder / files::path_from_utf8(*name);
    const files::File copy(
        win32::native_of(::CreateFileW(path.c_str(), GENERIC_READ | DELETE, win32::k_share_all, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    BY_HANDLE_FILE_INFORMATION data{};
    if (!copy || !::GetFileInformationByHandle(win32::handle_of(copy), &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    if (from_file_time(data.ftLastWriteTime) >= abandoned_before) continue;
    OVERLAPPED at{};
    if (!::LockFileEx(win32::handle_of(copy), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &at)) {
      continue;
    }
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(win32::handle_of(copy), FileDispositionInfo, &dispose, sizeof dispose);
  }
}

namespace win32 {

DWORD copy_attributes(const CopyTarget& target) {
  return target.exists && target.permissions != 0 ? static_cast<DWORD>(target.permissions) : FILE_ATTRIBUTE_NORMAL;
}

std::error_code copy_contents(HANDLE in, HANDLE out, std::uint64_t size) {
  std::vector<char> buffer(static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, 1 << 20)));
  std::uint64_t at = 0;
  while (at < size) {
    OVERLAPPED read_at{};
    read_at.Offset = static_cast<DWORD>(at);
    read_at.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::uint64_t>(size - at, buffer.size()));
    if (!::ReadFile(in, buffer.data(), wanted, &n, &read_at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return files::Failure::short_copy;
      return files::last_error();
    }
    if (n == 0) return files::Failure::short_copy;
    for (DWORD done = 0; done < n;) {
      OVERLAPPED write_at{};
      write_at.Offset = static_cast<DWORD>(at + done);
      write_at.OffsetHigh = static_cast<DWORD>((at + done) >> 32);
      DWORD written = 0;
      if (!::WriteFile(out, buffer.data() + done, n - done, &written, &write_at)) return files::last_error();
      done += written;
    }
    at += n;
  }
  return {};
}

std::error_code copy_and_flush(const CopySource& source, const files::File& out, files::Deadline deadline) {
  if (const auto error = files::lock(source.file, files::Lock::shared, deadline)) return error;
  if (const auto error = copy_contents(handle_of(source.file), handle_of(out), source.info.size)) return error;
  if (!::FlushFileBuffers(handle_of(out))) return files::last_error();
  return {};
}

std::error_code move_over(const fs::path& from, const fs::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  return files::last_error();
}

std::error_code make_hidden_name(const fs::path& folder, const fs::path& target, fs::path& name,
                                 const std::function<std::error_code(const fs::path&)>& make_name) {
  static constexpr wchar_t k_letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring hidden = hidden_prefix(target);
    for (std::size_t i = 0; i < k_random_letters; ++i) hidden += k_letters[random() % 62];
    name = folder / hidden;
    const auto error = make_name(name);
    if (error.value() != ERROR_FILE_EXISTS && error.value() != ERROR_ALREADY_EXISTS) return error;
  }
  return files::system_error(ERROR_FILE_EXISTS);
}

}  // namespace win32
}  // namespace studvane::platform
