/*
 * Finds the Steam install folder and the library folders listed in libraryfolders.vdf, then the
 * game's asset folder inside one of those libraries. Parsing puts the install folder first, then
 * each quoted "path" value from the file in the order it appears. Each path has its doubled
 * backslashes undone and is kept only if it exists. Duplicates are dropped by file identity and by
 * the platform's path key. The game folder is searched in that same order, so the first library
 * that holds it wins.
 */
#include "core/steam_library.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "base/files.hpp"
#include "base/text.hpp"
#include "core/diagnostics.hpp"
#include "core/file_read.hpp"
#include "core/regex.hpp"

namespace studvane {
namespace {

constexpr std::string_view k_library_path_pattern = R"re("path"\s+"([^"]+)")re";

// Steam writes each backslash of a path as a pair; nothing else is escaped.
std::string undo_backslash_pairs(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    // A pair is copied as one backslash and the second is skipped. For example, D:\\S becomes
    // D:\S, and a run of three backslashes becomes two.
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

// Mixes the device and index into one hash; equality is still decided by files::Identity.
struct IdentityHash {
  std::size_t operator()(const files::Identity& id) const {
    return std::hash<std::uint64_t>{}(id.device * 0x9E3779B97F4A7C15ULL ^ id.index);
  }
};

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return platform::path_key(a) == platform::path_key(b); }

// Returns the first candidate that exists, in the order the candidates come; none when no
// candidate exists.
std::optional<fs::path> find_steam_install_path(const platform::SteamFolders& steam) {
  for (auto& folder : steam.candidates()) {
    if (files::exists(folder)) return std::move(folder);
  }
  return std::nullopt;
}

std::expected<std::vector<fs::path>, std::string> parse_library_folders(const platform::SteamFolders& steam,
                                                                        const fs::path& list_file) {
  const auto text = read_utf8_file(list_file);
  if (!text) {
    return std::unexpected(fmt::format("Failed to read libraryfolders.vdf: {}", files::error_text(text.error())));
  }

  std::vector<fs::path> libraries;
  // The spellings and the folders listed so far; one folder reached through a link
  // (~/.steam/steam is one) is one library.
  std::unordered_set<std::string> spellings;
  std::unordered_set<files::Identity, IdentityHash> folders;
  // A folder whose identity is already recorded is dropped, and a repeated spelling is caught by
  // its key even when no identity could be read. The identity is recorded only after the key is
  // accepted.
  const auto add_new = [&](fs::path library) {
    const auto identity = files::identity(library);
    if (identity && folders.contains(*identity)) return;
    if (!spellings.insert(platform::path_key(library)).second) return;
    if (identity) folders.insert(*identity);
    libraries.push_back(std::move(library));
  };
  // Added before the file's entries, so the install folder leads the list and wins over a later
  // entry for the same folder.
  if (auto steam_folder = find_steam_install_path(steam)) add_new(std::move(*steam_folder));

  const auto pattern = compile_pattern(k_library_path_pattern);
  if (!pattern) return std::unexpected(fmt::format("Failed to create regex: {}", pattern.error()));

  re2::StringPiece rest = re2_text(*text);
  re2::StringPiece value;
  // Each match moves `rest` past itself and captures the quoted value. For example, "path"
  // "D:\\Lib" gives D:\\Lib, which the next line turns into D:\Lib.
  while (RE2::FindAndConsume(&rest, **pattern, &value)) {
    fs::path library = files::path_from_utf8(undo_backslash_pairs(std::string_view(value.data(), value.size())));
    // Listed folders that do not exist are skipped without a message.
    if (files::exists(library)) add_new(std::move(library));
  }

  // Reached only when neither the install folder nor any listed path exists.
  if (libraries.empty()) return std::unexpected(std::string("No valid library paths found in libraryfolders.vdf"));
  return libraries;
}

fs::path game_relative_folder() {
  return fs::path("steamapps") / "common" / "Football Manager 26" / "fm_Data" / "StreamingAssets" / "aa" /
         "StandaloneWindows64";
}

// Returns the first library, in list order, that contains the game folder.
std::optional<fs::path> find_game_folder_in_library(const std::vector<fs::path>& libraries) {
  const fs::path relative = game_relative_folder();
  for (const auto& library : libraries) {
    fs::path candidate = library / relative;
    if (files::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace studvane
