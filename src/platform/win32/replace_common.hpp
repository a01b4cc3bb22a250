#pragma once

// What the Windows ways of replacing a file share.

#include <windows.h>

#include <functional>
#include <string>

#include "platform/replace_ways.hpp"

namespace studvane::platform::win32 {

inline HANDLE handle_of(const files::File& file) { return reinterpret_cast<HANDLE>(file.native()); }

inline files::File::Native native_of(HANDLE handle) { return reinterpret_cast<files::File::Native>(handle); }

inline WayResult failed(std::error_code error) { return {Reach::failed, error}; }

// What every open of ours shares: others may read, write, rename and remove the file meanwhile.
inline constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes a copy keeps of the target it replaces; the rest (read-only, hidden while it is
// written) are the copy's own.
inline constexpr DWORD k_kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The attributes a copy gives the target: the target's own, else a new file's.
DWORD copy_attributes(const CopyTarget& target);

// Copies the first `size` bytes of in to the start of out; Failure::short_copy when in ends before.
std::error_code copy_contents(HANDLE in, HANDLE out, std::uint64_t size);

// Copies the source's bytes to out under a shared lock on the source, so that no rewrite in place
// is read half done, and flushes out to disk.
std::error_code copy_and_flush(const CopySource& source, const files::File& out, files::Deadline deadline);

// Renames `from` over `to`, on the disk when it returns.
std::error_code move_over(const fs::path& from, const fs::path& to);

// A free hidden name beside the target, made by `make_name(name)`, which answers the error of its
// attempt (ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS when the name is taken).
std::error_code make_hidden_name(const fs::path& folder, const fs::path& target, fs::path& name,
                                 const std::function<std::error_code(const fs::path&)>& make_name);

}  // namespace studvane::platform::win32
