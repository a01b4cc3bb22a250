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
// rewritten in place. The source is read under a shared lock. The error is the system's text.
std::expected<void, std::string> replace_file(const std::filesystem::path& source,
                                              const std::filesystem::path& target);

// The process's file-mode creation mask, read without changing it: the mask is shared by all
// threads, so even a moment's change would give a file another thread creates then the wrong mode.
mode_t current_umask();

}  // namespace studvane
