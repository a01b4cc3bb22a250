#pragma once

// What the POSIX ways of replacing a file share.

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

#include "platform/replace_ways.hpp"

namespace studvane::platform::posix {

inline int fd_of(const files::File& file) { return static_cast<int>(file.native()); }

inline WayResult failed(std::error_code error) { return {Reach::failed, error}; }

// A refusal by the folder, after which the rewrite in place may still work, else a failure.
inline WayResult refused_or_failed(bool refused, std::error_code error) {
  return {refused ? Reach::refused_by_folder : Reach::failed, error};
}

inline files::Identity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Copies the first `size` bytes of in to the start of out; Failure::short_copy when in ends before.
std::error_code copy_contents(int in, int out, off_t size);

// Copies the source's bytes to out under a shared lock on the source, so that no rewrite in place
// is read half done, and flushes out to disk.
std::error_code copy_and_flush(const CopySource& source, const files::File& out, files::Deadline deadline);

// A file system that keeps no Unix modes (FAT, exFAT, NTFS through FUSE) is no reason to fail.
std::error_code set_mode(int fd, mode_t mode);

// The mode a copy gives the target: the target's own, else what a new file gets.
mode_t copy_mode(const CopyTarget& target);

// A rename over the target that the folder refuses, where writing the target itself may still work:
// a folder that takes no new names, or a sticky folder and another user's file.
bool refused_by_folder(const std::error_code& error);

// The same for the rename itself, and a file system that renames only to a free name (FAT through
// Debian 13's fusefat answers EEXIST).
bool rename_refused(const std::error_code& error);

std::string hidden_name_pattern(const fs::path& folder, const fs::path& target);

std::error_code random_bytes(unsigned char* bytes, std::size_t count);

// A free hidden name beside the target, made by `make_name(name)`, which answers the error of its
// attempt.
template <typename MakeName>
std::error_code make_hidden_name(const fs::path& folder, const fs::path& target, std::string& name,
                                 MakeName make_name) {
  static constexpr char k_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = hidden_name_pattern(folder, target);
    unsigned char random[6];
    if (const auto error = random_bytes(random, sizeof random)) return error;
    for (std::size_t i = 0; i < sizeof random; ++i) name[name.size() - 6 + i] = k_letters[random[i] % 62];
    if (const auto error = make_name(name); error != std::errc::file_exists) return error;
  }
  return files::system_error(EEXIST);
}

}  // namespace studvane::platform::posix
