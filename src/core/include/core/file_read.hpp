#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace studvane {

// The whole content of a regular file, as files::read_whole_file reads it; content that is not
// UTF-8 fails with files::Failure::not_utf8.
std::expected<std::string, std::error_code> read_utf8_file(const std::filesystem::path& path);

}  // namespace studvane
