#pragma once

// Finding Steam's folder and its library folders, and the game's asset folder inside them.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace studvane {

namespace fs = std::filesystem;

// Same components: only "/" separates; repeated and trailing separators and "." after the first
// component do not count; components compare exactly.
bool same_path(const fs::path& a, const fs::path& b);

// Steam's folder: the first of the machine's candidates that exists.
std::optional<fs::path> find_steam_install_path(const platform::SteamFolders& steam);

// The Steam folder first, then the existing libraries named in the list file, without duplicates.
std::expected<std::vector<fs::path>, std::string> parse_library_folders(const platform::SteamFolders& steam,
                                                                        const fs::path& list_file);

// The game's asset folder relative to a Steam library, its pieces joined with the system's separator.
fs::path game_relative_folder();

// The game's asset folder in the first library, in list order, that has it.
std::optional<fs::path> find_game_folder_in_library(const std::vector<fs::path>& libraries);

}  // namespace studvane
