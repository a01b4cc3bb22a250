#include "core/steam_library.hpp"

#include <string_view>

#include <fmt/format.h>

#include "core/diagnostics.hpp"
#include "core/file_read.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace studvane {
namespace {

constexpr std::string_view k_steam_keys[] = {"SOFTWARE\\WOW6432Node\\Valve\\Steam", "SOFTWARE\\Valve\\Steam"};
constexpr std::string_view k_library_path_pattern = R"re("path"\s+"([^"]+)")re";

// Steam writes each backslash of a path as a pair; nothing else is escaped.
std::string undo_backslash_pairs(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  // Neither marker can be a component below: those never hold "/" and "." is skipped.
  if (path.starts_with('/')) {
    parts.push_back("/");
  } else if (path == "." || path.starts_with("./")) {
    parts.push_back(".");
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t stop = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view piece = path.substr(start, stop - start);
    if (!piece.empty() && piece != ".") parts.push_back(piece);
    start = stop + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::string> registry_text(const platform::RegistryValue& value) {
  using platform::RegistryType;
  if (value.type != RegistryType::sz && value.type != RegistryType::expand_sz &&
      value.type != RegistryType::multi_sz) {
    return std::nullopt;
  }
  std::string text = utf16le_to_utf8_lossy(value.data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (value.type == RegistryType::multi_sz) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

std::optional<fs::path> find_steam_install_path(const platform::Registry& registry) {
  for (const auto key : k_steam_keys) {
    const auto value = registry.read_local_machine(key, "InstallPath");
    if (!value) continue;
    const auto text = registry_text(*value);
    if (!text) continue;
    fs::path folder(*text);
    if (path_exists(folder)) return folder;
  }
  return std::nullopt;
}

std::expected<std::vector<fs::path>, std::string> parse_library_folders(const platform::Registry& registry,
                                                                        const fs::path& list_file) {
  const auto text = read_utf8_file(list_file);
  if (!text) return std::unexpected(fmt::format("Failed to read libraryfolders.vdf: {}", text.error()));

  std::vector<fs::path> libraries;
  if (auto steam_folder = find_steam_install_path(registry)) libraries.push_back(std::move(*steam_folder));

  const auto pattern = compile_pattern(k_library_path_pattern);
  if (!pattern) return std::unexpected(fmt::format("Failed to create regex: {}", pattern.error()));

  re2::StringPiece rest(text->data(), text->size());
  re2::StringPiece value;
  while (RE2::FindAndConsume(&rest, **pattern, &value)) {
    fs::path library(undo_backslash_pairs(std::string_view(value.data(), value.size())));
    if (!path_exists(library)) continue;
    bool listed = false;
    for (const auto& known : libraries) {
      // One folder reached through a link (~/.steam/steam is one) is one library.
      if (same_path(known, library) || platform::same_existing_file(known, library)) {
        listed = true;
        break;
      }
    }
    if (!listed) libraries.push_back(std::move(library));
  }

  if (libraries.empty()) return std::unexpected(std::string("No valid library paths found in libraryfolders.vdf"));
  return libraries;
}

std::optional<fs::path> find_game_folder_in_library(const std::vector<fs::path>& libraries) {
  const fs::path relative = platform::game_relative_folder();
  for (const auto& library : libraries) {
    fs::path candidate = library / relative;
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace studvane
