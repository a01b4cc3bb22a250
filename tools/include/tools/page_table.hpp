#pragma once

// Build-time side of the embedded page files: walking the page build's output, compressing each
// file, the default window icon from the program's ICO file, and the
// C++ source that carries all of it into the program.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace studvane::tools {

struct PageEntry {
  std::string key;                   // "/" + path relative to the folder, "/" between names
  std::vector<std::uint8_t> stored;  // Brotli
  std::size_t plain_size = 0;
};

struct PageTable {
  std::vector<PageEntry> entries;  // sorted by key
};

std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::span<const std::uint8_t> plain);

// Every file of the folder at every depth.
std::expected<PageTable, std::string> build_page_table(const std::filesystem::path& folder);

inline constexpr std::uint32_t k_icon_size = 32;

// The 32 x 32 palette image of an ICO file as RGBA: masked pixels all 0, the rest their palette
// colour with alpha 255.
std::expected<std::vector<std::uint8_t>, std::string> expand_icon(std::span<const std::uint8_t> ico);

std::string generated_source(const PageTable& table, std::span<const std::uint8_t> icon_rgba);

}  // namespace studvane::tools
