/*
 * Installs a named collection into the game's folder. The collection folder is checked first, then
 * the game's bundle is backed up. After that the bundle is either downloaded, when the settings
 * list a link for the name, or copied from the collection's own folder. Every failure is answered
 * as an error text, and success as an InstallResult naming the collection.
 */
#include "core/install.hpp"

#include <fmt/format.h>

#include "base/files.hpp"
#include "core/bundle_files.hpp"
#include "core/collections.hpp"
#include "core/diagnostics.hpp"
#include "core/download.hpp"
#include "core/download_links.hpp"
#include "core/file_replace.hpp"

namespace studvane {

// The plain checks come first, so "..", "a/b" and names with an embedded NUL are refused before
// any path is built.
bool is_plain_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  // Where a backslash separates folders or a drive can lead the name ("..\\x", "C:x"), the name
  // must still be one component of its own, or the join would leave the Collections folder.
  const auto path = files::path_from_utf8(name);
  return !path.has_root_path() && path.filename() == path;
}

std::expected<InstallResult, std::string> install_collection(const std::string& collection_name,
                                                             const fs::path& install_directory, EventSink* events,
                                                             const Settings& settings) {
  // Any error from preparing the folder is passed on unchanged; on success it holds the
  // Collections folder the name is joined to.
  const auto collections = prepare_install_directory(install_directory);
  if (!collections) return std::unexpected(collections.error());
  // Only a folder directly inside Collections can be installed from.
  const auto collection_folder = *collections / files::path_from_utf8(collection_name);
  // The folder must exist even when the collection is downloaded, so a name that appears only in
  // the link table is refused.
  if (!is_plain_folder_name(collection_name) || !files::exists(collection_folder)) {
    return std::unexpected(fmt::format("Collection directory not found: {}", collection_name));
  }

  // The backup is taken before either way of replacing the bundle, so it holds the game's bundle
  // as it was before this install.
  back_up_game_bundle(install_directory);
  const auto game_bundle = install_directory / k_bundle_file_name;

  // A download link takes precedence: the collection's own bundle is not even looked for when the
  // name has one.
  if (const auto link = lookup_download_url(settings, collection_name)) {
    const auto downloaded = download_bundle(*link, game_bundle, events, settings);
    if (!downloaded) return std::unexpected(downloaded.error());
    return InstallResult{true, fmt::format("Successfully downloaded and installed collection: {}", collection_name),
                         collection_name};
  }

  const auto collection_bundle = collection_folder / k_bundle_file_name;
  if (!names_file_or_folder(collection_bundle)) {
    return std::unexpected(fmt::format("Bundle file not found in collection: {}", collection_name));
  }
  // replace_file leaves the game's bundle unchanged when the copy fails, and the system's error
  // text is added to the message.
  const auto copied = replace_file(collection_bundle, game_bundle);
  if (!copied) return std::unexpected("Error copying bundle file: " + files::error_text(copied.error()));
  return InstallResult{true, fmt::format("Successfully installed collection: {}", collection_name), collection_name};
}

}  // namespace studvane
