#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace studvane {

// Copies source over target without ever leaving a half-written target: the copy goes to a new
// file in the target's folder, is flushed to disk and is then renamed over the target. Where the
// file system allows it, that file has no name until it is whole, so a kill mid-copy leaves
// nothing behind. A failed copy removes its temporary file and leaves the target as it was. Only
// where the folder refuses new files but the target exists and may be written is the target
// rewritten in place, and only while it has no other name. Only a regular source is read, and only
// the size it has when opened; it is read under a shared lock, and no lock is waited for longer
// than a second.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& source,
                                                  const std::filesystem::path& target);

// Makes target a backup of source that holds what source holds now: where the file system allows,
// a second name for source's data (it stays as it is, as the next replace of source makes a new
// file), else a copy made as replace_file makes it.
std::expected<void, std::error_code> keep_as_backup(const std::filesystem::path& source,
                                                    const std::filesystem::path& target);

// Renames source over target when source is a regular file (not a link), both are on one file
// system and the target may be replaced, after giving source the mode a copy would have and
// flushing it: true. False where that cannot be done and nothing changed, so that the caller
// copies instead.
std::expected<bool, std::error_code> move_over(const std::filesystem::path& source,
                                               const std::filesystem::path& target);

// The folder that holds the file: its parent, or the current folder for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& file);

}  // namespace studvane
