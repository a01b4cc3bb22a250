#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace studvane {

// The whole content of a file; the error is the system's text for the failure.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Same, and content that is not UTF-8 fails with "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace studvane
