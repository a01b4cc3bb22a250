/*
 * Restores or removes the game's bundle file in an install folder and answers with a text for the
 * page, or an error text. restore_original goes through prepare_install_directory to make sure the
 * install folder exists and to find the collections folder. It then keeps the current bundle as a
 * backup and copies the Restore collection's bundle over it. remove_installed_collection puts a
 * backup back in place of the bundle whenever one may be there, and deletes the bundle only when
 * there is none.
 */
#include "core/bundle_files.hpp"

#include <system_error>

#include "base/files.hpp"
#include "core/collections.hpp"
#include "core/diagnostics.hpp"
#include "core/file_replace.hpp"
#include "platform/platform.hpp"

namespace studvane {

// Returns the collections folder, not the install folder it creates; create_directories also
// succeeds when the folder is already there. When nul_byte_error reports an error for the path's
// UTF-8 text, the path is refused before any folder is made, with the same prefix as a failed
// creation.
std::expected<fs::path, std::string> prepare_install_directory(const fs::path& install_directory) {
  if (const auto refused = platform::nul_byte_error(files::utf8_of(install_directory))) {
    return std::unexpected("Error creating install directory: " + files::error_text(refused));
  }
  std::error_code ec;
  fs::create_directories(install_directory, ec);
  if (ec) return std::unexpected("Error creating install directory: " + files::error_text(ec));
  auto collections = find_collections_folder();
  if (!collections) return std::unexpected(std::string("Collections directory not found"));
  return std::move(*collections);
}

// A failed backup only prints a warning, so the restore that calls this goes on and overwrites the
// bundle without one.
void back_up_game_bundle(const fs::path& install_directory) {
  const auto game_bundle = install_directory / k_bundle_file_name;
  if (!files::exists(game_bundle)) return;
  const auto copied = keep_as_backup(game_bundle, install_directory / k_backup_file_name);
  if (!copied) print_linef("Warning: Could not create backup: {}", files::error_text(copied.error()));
}

std::expected<std::string, std::string> restore_original(const fs::path& install_directory) {
  const auto collections = prepare_install_directory(install_directory);
  if (!collections) return std::unexpected(collections.error());
  const auto restore = *collections / "Restore";
  if (!files::exists(restore)) return std::unexpected(std::string("Restore collection not found"));
  const auto restore_bundle = restore / k_bundle_file_name;
  // A pipe or device with the bundle's name is refused here, before the current bundle is backed
  // up.
  if (!names_file_or_folder(restore_bundle)) return std::unexpected(std::string("Restore bundle file not found"));
  back_up_game_bundle(install_directory);
  const auto copied = replace_file(restore_bundle, install_directory / k_bundle_file_name);
  if (!copied) return std::unexpected("Error copying restore bundle: " + files::error_text(copied.error()));
  return std::string("Successfully restored original bundle");
}

std::expected<std::string, std::string> remove_installed_collection(const fs::path& install_directory) {
  // A missing install folder is answered with a success text rather than an error.
  if (!files::exists(install_directory)) return std::string("Install directory does not exist");
  const auto game_bundle = install_directory / k_bundle_file_name;
  const auto backup = install_directory / k_backup_file_name;
  // A backup whose attributes cannot be read for another reason than its absence may be there:
  // deleting the bundle then could leave the game with neither.
  if (const auto backup_error = files::attributes_error(backup);
      backup_error != std::errc::no_such_file_or_directory && backup_error != std::errc::not_a_directory) {
    // A rename needs no room and is never seen half done; the copy is for where it is refused.
    const auto moved = move_over(backup, game_bundle);
    if (!moved) return std::unexpected("Error restoring backup: " + files::error_text(moved.error()));
    if (!*moved) {
      const auto copied = replace_file(backup, game_bundle);
      if (!copied) return std::unexpected("Error restoring backup: " + files::error_text(copied.error()));
      // The backup is removed only after the copy succeeded. A failed removal is ignored, and the
      // folder is flushed only when the removal worked.
      if (!files::remove_file(backup)) files::flush_folder(folder_of(backup));
    }
    return std::string("Successfully restored original bundle");
  }
  if (files::exists(game_bundle)) {
    if (const auto error = files::remove_file(game_bundle)) {
      return std::unexpected("Error removing bundle: " + files::error_text(error));
    }
    files::flush_folder(folder_of(game_bundle));
    return std::string("Successfully removed installed bundle");
  }
  return std::string("No bundle file found to remove");
}

}  // namespace studvane
