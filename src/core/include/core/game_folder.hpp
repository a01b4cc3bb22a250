#pragma once

// The two commands that locate the game's asset folder.

#include <string>

#include "core/records.hpp"
#include "platform/platform.hpp"

namespace studvane {

// The game's asset folder through Steam, else a fixed folder; each step is printed.
std::string get_default_install_directory(const platform::SteamFolders& steam);

// The same search, silent, told as far as it got.
SteamDebugInfo get_steam_debug_info(const platform::SteamFolders& steam);

}  // namespace studvane
