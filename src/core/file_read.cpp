/*
 * Reads a whole file and rejects content that is not valid UTF-8, passing read errors through
 * unchanged.
 */
#include "core/file_read.hpp"

#include "base/files.hpp"
#include "base/text.hpp"

namespace studvane {

std::expected<std::string, std::error_code> read_utf8_file(const std::filesystem::path& path) {
  auto content = files::read_whole_file(path);
  if (content && !is_valid_utf8(*content)) return std::unexpected(files::Failure::not_utf8);
  return content;
}

}  // namespace studvane
