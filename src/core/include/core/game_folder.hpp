#pragma once

// The two commands that locate the game's asset folder.

#include <filesystem>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "platform/platform.hpp"

namespace studvane {

// The fixed places tried when Steam does not lead to the game, in order: on Linux the game's folder
// under the home folder's .local/share/Steam and .steam/steam, on Windows under the two Program
// Files folders' Steam.
std::vector<std::filesystem::path> fixed_game_folders();

// The game's asset folder through Steam, else a fixed folder; each step is printed.
std::string get_default_install_directory(const platform::SteamFolders& steam);

// The same search, silent, told as far as it got.
SteamDebugInfo get_steam_debug_info(const platform::SteamFolders& steam);

}  // namespace studvane
