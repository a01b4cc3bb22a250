#pragma once

// Diagnostic lines on standard output, and how paths are written in them.

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace studvane {

namespace fs = std::filesystem;

// Writes the line and a line feed to standard output in one write. Best-effort: a missing or
// broken standard output loses the line and nothing else.
void print_line(std::string_view line);

// The page's own line: "[Studvane] " and the message.
void log_message(std::string_view message);

template <typename... Args>
void print_linef(fmt::format_string<Args...> format, Args&&... args) {
  print_line(fmt::format(format, std::forward<Args>(args)...));
}

// Same, on standard error (used by the headless runner and fatal reports).
void print_error_line(std::string_view line);

// The quoted form of a path for diagnostic lines.
std::string quoted(const fs::path& path);
std::string quoted_text(std::string_view bytes);
// "[", the quoted paths separated by ", ", "]".
std::string quoted_list(const std::vector<fs::path>& paths);

// A path as text for the page: unchanged, ill-formed bytes as U+FFFD.
std::string path_text(const fs::path& path);

}  // namespace studvane
