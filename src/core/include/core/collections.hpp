#pragma once

// The Collections folder: one sub-folder per collection, with an optional preview.png and the
// collection's bundle.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/settings.hpp"

namespace studvane {

inline constexpr std::string_view k_bundle_file_name = "art-characters-shared-player_assets_all.bundle";
inline constexpr std::string_view k_backup_file_name = "art-characters-shared-player_assets_all.bundle.backup";
inline constexpr std::string_view k_preview_file_name = "preview.png";

// The Collections folder as installing and restoring find it: the first existing of
// `Collections`, `../Collections`, `./Collections` and the current folder joined with `Collections`.
std::optional<std::filesystem::path> find_collections_folder();

// True when the path, links followed, names a regular file or a folder. Anything else (a FIFO, a
// device, a socket) is no bundle, as reading it would wait or never end.
bool names_file_or_folder(const std::filesystem::path& path);

// Lists the collections, printing where it looked; the answer is sorted by collection_order_less.
std::expected<std::vector<CollectionInfo>, std::string> get_available_collections(const Settings& settings);

// "Free Collection" first, names beginning "Mixed Collection" last, otherwise by full Unicode
// lower-casing compared in code point order.
bool collection_order_less(std::string_view a, std::string_view b);

}  // namespace studvane
