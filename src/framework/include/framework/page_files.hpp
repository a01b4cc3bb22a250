#pragma once

// The page's files compiled into the program, Brotli-compressed each on its own, and the rules by
// which the page scheme answers a request from them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace studvane::framework {

inline constexpr std::string_view k_page_scheme = "app";
inline constexpr std::string_view k_asset_scheme = "asset";
inline constexpr std::string_view k_page_origin = "app://localhost";

// True for an address of the program's own pages: the page scheme on host "localhost".
bool is_own_page_address(std::string_view uri);

struct EmbeddedFile {
  std::string_view key;  // "/index.html", "/assets/index-....js"
  std::span<const std::uint8_t> stored;
};

// The table as the build generates it; files sorted by key.
struct EmbeddedPages {
  std::span<const EmbeddedFile> files;
};

class PageFiles {
 public:
  PageFiles() = default;
  explicit PageFiles(EmbeddedPages table) : m_table(table) {}

  const EmbeddedFile* find(std::string_view key) const;
  // The file's plain bytes; nullopt when the key is not in the table or its bytes do not decode.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const EmbeddedFile> files() const { return m_table.files; }

 private:
  EmbeddedPages m_table;
};

std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(std::span<const std::uint8_t> stored);

// Percent-decoding to raw bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The key a request path is answered with: one trailing "/" dropped, percent-decoded, the empty
// path as the index page, then the key itself, with ".html", with "/index.html", or the index page.
std::string page_key_for(const PageFiles& files, std::string_view request_path);

// The MIME type by the path's extension.
std::string mime_type_for(std::string_view path);

}  // namespace studvane::framework
