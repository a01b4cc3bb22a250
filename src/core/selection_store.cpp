#include "core/selection_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.hpp"
#include "core/diagnostics.hpp"
#include "core/file_read.hpp"
#include "platform/platform.hpp"

namespace studvane {
namespace {

constexpr std::string_view k_selection_file = "selected_collection.txt";

std::string errno_text() { return std::strerror(errno); }

std::expected<void, std::string> write_whole(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_text());
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = errno_text();
      ::close(fd);
      return std::unexpected(error);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return std::unexpected(errno_text());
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
  if (!path_exists(file)) return std::optional<std::string>();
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
