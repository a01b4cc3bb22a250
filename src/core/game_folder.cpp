/*
 * Finds the game's install folder, first by a Steam search and otherwise among fixed Steam
 * folders. search_steam walks the Steam install path, its library list file, the libraries and the
 * game folder in them, and stops at the first step that fails. SteamSearch records how far it got,
 * so a field left empty tells where the walk ended. get_default_install_directory runs the walk
 * with its report printed and always returns some path. get_steam_debug_info runs the same walk
 * silently and fills SteamDebugInfo from it.
 */
#include "core/game_folder.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "core/diagnostics.hpp"
#include "core/steam_library.hpp"

namespace studvane {
namespace {

// How far the Steam search got.
struct SteamSearch {
  // Each field is set only after the previous one was found, except libraries, which stays empty
  // until parsing succeeds.
  std::optional<fs::path> steam_folder;
  std::optional<fs::path> list_file;
  std::vector<fs::path> libraries;
  std::optional<fs::path> game_folder;
};

// Both commands walk the same steps; only the first one reports them.
SteamSearch search_steam(const platform::SteamFolders& steam, bool report) {
  // Every step's line goes through here, so the silent run takes exactly the same branches as the
  // reporting one.
  const auto say = [report](std::string_view line) {
    if (report) print_line(line);
  };
  SteamSearch search;
  search.steam_folder = find_steam_install_path(steam);
  if (!search.steam_folder) {
    say("[Path Detection] Steam install path not found in registry, using fallback");
    return search;
  }
  say(fmt::format("[Path Detection] Found Steam install path: {}", quoted(*search.steam_folder)));

  // Set before the existence check so that the debug info still shows which file was looked for
  // when it is missing.
  search.list_file = *search.steam_folder / "steamapps" / "libraryfolders.vdf";
  if (!files::exists(*search.list_file)) {
    say("[Path Detection] libraryfolders.vdf not found, using fallback");
    return search;
  }
  say(fmt::format("[Path Detection] Reading libraryfolders.vdf from: {}", quoted(*search.list_file)));

  auto libraries = parse_library_folders(steam, *search.list_file);
  if (!libraries) {
    say(fmt::format("[Path Detection] Error parsing libraryfolders.vdf: {}, using fallback", libraries.error()));
    return search;
  }
  search.libraries = std::move(*libraries);
  say(fmt::format("[Path Detection] Found {} Steam library/ies", search.libraries.size()));
  // Libraries are numbered from one in the report: the first is shown as "Library 1".
  for (std::size_t i = 0; i < search.libraries.size(); ++i) {
    say(fmt::format("[Path Detection]   Library {}: {}", i + 1, quoted(search.libraries[i])));
  }

  // Searched only among the parsed libraries; an empty list simply finds nothing.
  search.game_folder = find_game_folder_in_library(search.libraries);
  if (search.game_folder) {
    say(fmt::format("[Path Detection] ✓ Found FM26 using Steam search: {}", quoted(*search.game_folder)));
  } else {
    say("[Path Detection] FM26 not found in any Steam library, using fallback");
  }
  return search;
}

// Returns the first folder in the given order that exists, or nullopt when none does or the list
// is empty.
std::optional<fs::path> existing_fixed_folder(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    if (files::exists(folder)) return folder;
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> fixed_game_folders() {
  const fs::path relative = game_relative_folder();
  if (platform::system_kind() == platform::SystemKind::windows) {
    // Only the two default Steam places on drive C are tried, the x86 one first.
    return {fs::path("C:\\Program Files (x86)\\Steam") / relative, fs::path("C:\\Program Files\\Steam") / relative};
  }
  // Without any home folder the places are still absolute, so the answer never depends on the
  // folder the program started in.
  const fs::path home = platform::home_folder().value_or(fs::path("/"));
  return {home / ".local/share/Steam" / relative, home / ".steam/steam" / relative};
}

std::string get_default_install_directory(const platform::SteamFolders& steam) {
  // A folder found through Steam wins even where a fixed folder also exists.
  const auto search = search_steam(steam, true);
  if (search.game_folder) return path_text(*search.game_folder);
  const auto folders = fixed_game_folders();
  // With no fixed folder present the first one is still the answer.
  return path_text(existing_fixed_folder(folders).value_or(folders.front()));
}

SteamDebugInfo get_steam_debug_info(const platform::SteamFolders& steam) {
  // The same walk as get_default_install_directory, with nothing printed.
  const auto search = search_steam(steam, false);
  SteamDebugInfo info;
  if (search.steam_folder) info.steam_install_path = path_text(*search.steam_folder);
  if (search.list_file) info.libraryfolders_path = path_text(*search.list_file);
  for (const auto& library : search.libraries) info.libraries_found.push_back(path_text(library));
  if (search.game_folder) {
    info.fm26_found_path = path_text(*search.game_folder);
    // Only a Steam hit sets method_used to steam_search; every other outcome, including a fixed
    // folder being found, is reported as fallback.
    info.method_used = "steam_search";
    return info;
  }
  info.method_used = "fallback";
  // Unlike get_default_install_directory, no path is filled in when no fixed folder exists.
  if (const auto fixed = existing_fixed_folder(fixed_game_folders())) info.fm26_found_path = path_text(*fixed);
  return info;
}

}  // namespace studvane
