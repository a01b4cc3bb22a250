#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace studvane {

// Finds `.env` in the start folder or the nearest parent that has one.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Parses `.env` text: NAME=VALUE lines, `#` comments, an optional `export `, single- or
// double-quoted values. Stops at the first malformed line, keeping the pairs before it.
struct DotenvParse {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string error;  // empty when the whole text parsed
};
DotenvParse parse_dotenv(std::string_view text);

// Loads the proxy variables of the file into the environment; variables that are already set
// keep their values. Any other variable is left out, and one diagnostic line names them.
// Answers the file that was loaded, or why nothing (or not everything) was.
std::expected<std::filesystem::path, std::string> load_dotenv();

}  // namespace studvane
