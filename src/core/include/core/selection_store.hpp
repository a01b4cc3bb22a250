#pragma once

// The remembered collection selection: selected_collection.txt in the settings folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace studvane {

// The roaming application-data folder joined with `Studwardrobe`.
std::expected<std::filesystem::path, std::string> get_config_directory();

std::expected<std::optional<std::string>, std::string> load_selected_collection();
std::expected<void, std::string> save_selected_collection(const std::optional<std::string>& collection);

}  // namespace studvane
