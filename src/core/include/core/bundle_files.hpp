#pragma once

// The game's bundle and its backup: restoring the game's own bundle, undoing an install.

#include <expected>
#include <filesystem>
#include <string>

namespace studvane {

// Creates the install folder with its parents; the error is the install commands' text.
std::expected<void, std::string> create_install_directory(const std::filesystem::path& install_directory);

// Copies the game's bundle, when there is one, over its backup; a failure is only a warning line.
void back_up_game_bundle(const std::filesystem::path& install_directory);

std::expected<std::string, std::string> restore_original(const std::filesystem::path& install_directory);
std::expected<std::string, std::string> remove_installed_collection(const std::filesystem::path& install_directory);

}  // namespace studvane
