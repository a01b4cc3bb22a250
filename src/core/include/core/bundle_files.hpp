#pragma once

// The game's bundle and its backup: restoring the game's own bundle, undoing an install.

#include <expected>
#include <filesystem>
#include <string>

namespace studvane {

// The first steps of an install and a restore: the install folder created with its parents, then
// the Collections folder found. The errors are those commands' texts.
std::expected<std::filesystem::path, std::string> prepare_install_directory(
    const std::filesystem::path& install_directory);

// Copies the game's bundle, when there is one, over its backup; a failure is only a warning line.
void back_up_game_bundle(const std::filesystem::path& install_directory);

std::expected<std::string, std::string> restore_original(const std::filesystem::path& install_directory);
std::expected<std::string, std::string> remove_installed_collection(const std::filesystem::path& install_directory);

}  // namespace studvane
