#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace studvane {

// Copies source over target without ever leaving a half-written target: the copy goes to a new
// file in the target's folder, is flushed to disk and is then renamed over the target. Where the
// file system allows it, that file has no name until it is whole, so a kill mid-copy leaves
// nothing behind. A failed copy removes its temporary file and leaves the target as it was. Only
// where the folder refuses new files but the target exists and may be written is the target
// rewritten in place, and only while it has no other name. Only a regular source is read, and only
// the size it has when opened; it is read under a shared lock, and no lock is waited for longer
// than a second. The error is the system's text.
std::expected<void, std::string> replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Makes target a backup of source that holds what source holds now: where the file system allows,
// a second name for source's data (it stays as it is, as the next replace of source makes a new
// file), else a copy made as replace_file makes it. The error is the system's text.
std::expected<void, std::string> keep_as_backup(const std::filesystem::path& source,
                                                const std::filesystem::path& target);

// Renames source over target when source is a regular file (not a link), both are on one file
// system and the target may be replaced,
// after giving source the mode a copy would have and flushing it: true. False where that cannot
// be done and nothing changed, so that the caller copies instead. The error is the system's text.
std::expected<bool, std::string> move_over(const std::filesystem::path& source, const std::filesystem::path& target);

// Flushes the folder's names to disk, so that a rename or a removal in it outlives a power cut.
void flush_folder(const std::filesystem::path& folder);

// The folder that holds the file: its parent, or the current folder for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& file);

// True when the open file and the folder are on one file system, where a rename can move the file.
bool on_same_file_system(int fd, const std::filesystem::path& folder);

// The process's file-mode creation mask, read without changing it: the mask is shared by all
// threads, so even a moment's change would give a file another thread creates then the wrong mode.
mode_t current_umask();

}  // namespace studvane
