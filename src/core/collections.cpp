/*
 * Finds the folder of collections and lists the collections the page may offer. Both finders try
 * the same relative names in order, then the current folder's Collections;
 * get_available_collections also tries the executable's folder. Each takes the first path that
 * exists. Each subfolder becomes a record with its preview and bundle paths and the settings'
 * download link. A record is kept when it has a bundle or a link, and the records are sorted by
 * collection_order_less.
 */
#include "core/collections.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/text.hpp"
#include "core/diagnostics.hpp"
#include "core/download_links.hpp"
#include "platform/platform.hpp"

namespace studvane {
namespace {

constexpr std::string_view k_folder_name = "Collections";

// Tried in this order, relative to the current folder; the first that exists wins.
std::vector<fs::path> relative_candidates() { return {"Collections", "../Collections", "./Collections"}; }

// Gives the path the page shows: resolved when canonical_path succeeds, else as given when
// absolute, else joined to the current folder, and as given when even that is unknown.
std::string preview_text(const fs::path& preview) {
  if (const auto canonical = platform::canonical_path(preview)) return path_text(*canonical);
  if (platform::is_absolute_path(preview)) return path_text(preview);
  if (const auto current = platform::current_folder()) return path_text(*current / preview);
  return path_text(preview);
}

std::optional<fs::path> first_existing(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    if (files::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// Only regular files and folders count: Kind::none and Kind::other both give false.
bool names_file_or_folder(const fs::path& path) {
  const auto kind = files::kind_of(path);
  return kind == files::Kind::regular || kind == files::Kind::folder;
}

std::optional<fs::path> find_collections_folder() {
  const fs::path current = platform::current_folder().value_or(fs::path());
  auto candidates = relative_candidates();
  candidates.push_back(current / k_folder_name);
  return first_existing(candidates);
}

// Only an exact "Free Collection" goes first, while any name starting with "Mixed Collection" goes
// last; the rest compare lowercased. Example: "Zeta" sorts before "Mixed Collection 2", since only
// b is mixed and b_mixed is returned as true, and "alpha" sorts before "Beta".
bool collection_order_less(std::string_view a, std::string_view b) {
  constexpr std::string_view free_name = "Free Collection";
  constexpr std::string_view mixed_prefix = "Mixed Collection";
  const bool a_free = a == free_name;
  const bool b_free = b == free_name;
  if (a_free != b_free) return a_free;
  const bool a_mixed = a.starts_with(mixed_prefix);
  const bool b_mixed = b.starts_with(mixed_prefix);
  if (a_mixed != b_mixed) return b_mixed;
  // std::string compares bytes as unsigned, which for UTF-8 is code point order.
  return to_lower_full(a) < to_lower_full(b);
}

std::expected<std::vector<CollectionInfo>, std::string> get_available_collections(const Settings& settings) {
  std::optional<fs::path> executable_folder;
  if (const auto exe = platform::executable_path(); exe && !exe->parent_path().empty()) {
    executable_folder = exe->parent_path();
  }
  const fs::path current = platform::current_folder().value_or(fs::path());
  print_linef("Current working directory: {}", quoted(current));
  if (executable_folder) print_linef("Executable directory: {}", quoted(*executable_folder));

  auto candidates = relative_candidates();
  if (const auto again = platform::current_folder()) candidates.push_back(*again / k_folder_name);
  if (executable_folder) candidates.push_back(*executable_folder / k_folder_name);

  std::optional<fs::path> folder;
  for (const auto& candidate : candidates) {
    const bool exists = files::exists(candidate);
    print_linef("Checking path: {}, exists: {}", quoted(candidate), exists);
    if (exists) {
      folder = candidate;
      break;
    }
  }
  if (!folder) {
    return std::unexpected(fmt::format("Collections directory not found. Checked paths: {}. Current dir: {}",
                                       quoted_list(candidates), quoted(current)));
  }

  auto listing = files::FolderListing::open(*folder);
  if (!listing) {
    return std::unexpected(fmt::format("Error reading collections directory: {}", files::error_text(listing.error())));
  }

  std::vector<CollectionInfo> records;
  while (const auto entry = listing->next()) {
    const std::string_view name = *entry;
    const fs::path path = *folder / files::path_from_utf8(name);
    // Entries are checked by kind before their names, so a file whose name is not UTF-8 is
    // skipped, while such a subfolder fails the whole call.
    if (files::kind_of(path) != files::Kind::folder) continue;
    if (!is_valid_utf8(name)) return std::unexpected(std::string("Invalid collection name"));

    CollectionInfo info;
    info.name = std::string(name);
    // A FIFO or a device would stall or flood the window that shows it, or the game's disk: no
    // preview, no bundle. A folder counts, and fails where it is read.
    if (const auto preview = path / k_preview_file_name; names_file_or_folder(preview)) {
      info.preview_path = preview_text(preview);
    }
    if (const auto bundle = path / k_bundle_file_name; names_file_or_folder(bundle))
      info.bundle_path = path_text(bundle);
    info.download_url = lookup_download_url(settings, info.name);
    // Restore is dropped after its lookup, so it never shows, even when it has a bundle or a link.
    if (info.bundle_path.empty() && !info.download_url) continue;
    if (name == "Restore") continue;
    records.push_back(std::move(info));
  }

  // stable_sort keeps the listing's order for names that compare equal, such as "Pack" and "pack".
  std::stable_sort(records.begin(), records.end(), [](const CollectionInfo& a, const CollectionInfo& b) {
    return collection_order_less(a.name, b.name);
  });
  return records;
}

}  // namespace studvane
