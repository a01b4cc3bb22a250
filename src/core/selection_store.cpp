#include "core/selection_store.hpp"

#include <fcntl.h>

#include <cerrno>

#include "base/posix.hpp"
#include "base/text.hpp"
#include "core/diagnostics.hpp"
#include "core/file_read.hpp"
#include "platform/platform.hpp"

namespace studvane {
namespace {

constexpr std::string_view k_selection_file = "selected_collection.txt";

std::expected<void, std::string> write_whole(const fs::path& path, std::string_view content) {
  posix::Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return std::unexpected(posix::error_text(errno));
  if (const int error = posix::write_all(file.get(), content); error != 0) {
    return std::unexpected(posix::error_text(error));
  }
  if (const int error = file.close(); error != 0) return std::unexpected(posix::error_text(error));
  return {};
}

}  // namespace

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
  if (ec) print_linef("Warning: Could not create config directory: {}", ec.message());
  const auto file = *folder / k_selection_file;
  if (!posix::exists(file)) return std::optional<std::string>();
  const auto content = read_utf8_file(file);
  if (!content) return std::unexpected("Error reading selected collection file: " + content.error());
  const auto name = trim_white_space(*content);
  if (name.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(name));
}

std::expected<void, std::string> save_selected_collection(const std::optional<std::string>& collection) {
  const auto folder = get_config_directory();
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected("Error creating config directory: " + ec.message());
  const auto written = write_whole(*folder / k_selection_file, collection.value_or(std::string()));
  if (!written) return std::unexpected("Error saving selected collection: " + written.error());
  return {};
}

}  // namespace studvane
