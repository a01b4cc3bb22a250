#pragma once

// The ways of replacing a file, each carried out with the system's own calls. Which way is tried
// when is decided in one place, by the core (core/file_replace.cpp); each way here only answers how
// far it got, and flushing the folder's names after a way that changed them is the caller's.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "base/files.hpp"

namespace studvane::platform {

namespace fs = std::filesystem;

// A copy's source: a regular file, opened without waiting on a FIFO or a device, of which only the
// size it had when it was opened is read.
struct CopySource {
  fs::path path;
  files::File file;
  files::Info info;
};
// A folder fails as the system fails it, anything else that is no regular file with Failure::not_regular.
std::expected<CopySource, std::error_code> open_copy_source(const fs::path& path);

// The file a copy replaces, as found before the copy.
struct CopyTarget {
  fs::path path;
  // The folder that holds it, where the new file is made.
  fs::path folder;
  bool exists = false;
  // The target's own permissions, which the copy takes over; a new target gets a new file's.
  std::uint32_t permissions = 0;
};
// A read-only target refuses the copy as a plain overwrite would, instead of being renamed over;
// a folder is no target.
std::expected<CopyTarget, std::error_code> check_copy_target(const fs::path& path, const fs::path& folder);

// How far a way got.
enum class Reach {
  done,
  // Failed: no other way is tried.
  failed,
  // This file system cannot go this way; nothing changed.
  unavailable,
  // The folder refused a new name or the rename over the target; nothing changed.
  refused_by_folder,
};
struct WayResult {
  Reach reach = Reach::done;
  std::error_code error;
};

// A kill between naming a whole copy and renaming it over the target leaves that hidden name
// behind: the target's hidden copies in the folder that are older than a minute and that no writer
// holds are removed.
void remove_abandoned_copies(const fs::path& folder, const fs::path& target);

// The unnamed copy: a new file without a name in the target's folder, written whole, flushed, then
// given a hidden name and renamed over the target. A kill mid-copy leaves nothing behind.
WayResult copy_unnamed(const CopySource& source, const CopyTarget& target, files::Deadline deadline);

// The named copy, for file systems without unnamed files: a hidden temporary file beside the target,
// written whole, flushed and renamed over it; a failure removes it.
WayResult copy_named(const CopySource& source, const CopyTarget& target, files::Deadline deadline);

// The rewrite in place, for a folder that takes no new names but lets its files be written: the
// target's own bytes are rewritten under its lock, its new length reserved first. Only a regular
// target with no other name, never one reached through a link. A kill mid-rewrite leaves a target
// that is neither the old file nor the new one.
WayResult rewrite_in_place(const CopySource& source, const CopyTarget& target, files::Deadline deadline);

// The backup by hard link: the target becomes a second name of the source's data, made while the
// caller holds the source shared, so that no rewrite in place is under way. Unavailable for a
// source with other names, one reached through a link, one whose second name this user could not
// move, or where no name can be made; then nothing changed.
WayResult link_as_backup(const CopySource& source, const CopyTarget& target);

// The rename of a finished file over the target: for a regular source (not a link) on the target's
// file system, given the permissions a copy would have and flushed first. Unavailable where the
// rename cannot be done and nothing changed.
WayResult rename_finished(const CopySource& source, const CopyTarget& target);

}  // namespace studvane::platform
