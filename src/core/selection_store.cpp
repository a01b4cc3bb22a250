/*
 * Keeps the name of the selected collection in one text file inside a folder under the platform's
 * roaming app-data folder. Loading reads that file and treats a missing file, or one holding only
 * white space, as no selection. Saving writes an empty file for no selection, so a cleared
 * selection reads back as none. Both calls create the folder first, but only saving fails when it
 * cannot.
 */
#include "core/selection_store.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "core/diagnostics.hpp"
#include "core/file_read.hpp"
#include "platform/platform.hpp"

namespace studvane {
namespace {

constexpr std::string_view k_selection_file = "selected_collection.txt";

}  // namespace

// Fails only when the platform reports no roaming folder; whether the subfolder exists is not
// checked here.
std::expected<fs::path, std::string> get_config_directory() {
  const auto roaming = platform::roaming_app_data_folder();
  if (!roaming) return std::unexpected(std::string("Could not find config directory"));
  return *roaming / "Studwardrobe";
}

std::expected<std::optional<std::string>, std::string> load_selected_collection() {
  const auto folder = get_config_directory();
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  // Only a warning: the file check below still decides the result.
  if (ec) print_linef("Warning: Could not create config directory: {}", files::error_text(ec));
  const auto file = *folder / k_selection_file;
  // No file yet means nothing was ever selected, which is not an error.
  if (!files::exists(file)) return std::optional<std::string>();
  const auto content = read_utf8_file(file);
  if (!content) return std::unexpected("Error reading selected collection file: " + files::error_text(content.error()));
  const auto name = trim_white_space(*content);
  // A name of white space alone, such as "  \n", counts as no selection.
  if (name.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(name));
}

std::expected<void, std::string> save_selected_collection(const std::optional<std::string>& collection) {
  const auto folder = get_config_directory();
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected("Error creating config directory: " + files::error_text(ec));
  // None is saved as an empty string, which the loader reads back as none.
  if (const auto error = files::write_whole_file(*folder / k_selection_file, collection.value_or(std::string()))) {
    return std::unexpected("Error saving selected collection: " + files::error_text(error));
  }
  return {};
}

}  // namespace studvane
