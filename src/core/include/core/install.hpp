#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/events.hpp"
#include "core/records.hpp"
#include "core/settings.hpp"

namespace studvane {

// Backs up the game's bundle, then copies the collection's own bundle over it, or downloads it
// when the collection has a download link.
std::expected<InstallResult, std::string> install_collection(const std::string& collection_name,
                                                             const std::filesystem::path& install_directory,
                                                             EventSink* events, const Settings& settings);

// True for one plain folder name: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_folder_name(std::string_view name);

}  // namespace studvane
