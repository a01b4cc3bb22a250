/*
 * Answers page-scheme lookups from the build's embedded table. find binary-searches the key-sorted
 * table, get Brotli-decompresses the file it finds, and page_key_for turns a request path into a
 * key, using find to try candidates and falling back to the index page. percent_decode is also
 * used by the asset scheme, and mime_type_for picks the content type from a key's extension. A
 * PageFiles holds only a span over the table, so copying it copies no file bytes.
 */
#include "framework/page_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

#include "base/text.hpp"

namespace studvane::framework {
namespace {

// Answered when no candidate key exists, so every unknown path gets the index page.
constexpr std::string_view k_index_key = "/index.html";

// Gives -1 for a non-hex character, which makes percent_decode leave a malformed escape as plain
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_own_page_address(std::string_view uri) {
  if (!uri.starts_with(k_page_origin)) return false;
  const std::string_view rest = uri.substr(k_page_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// lower_bound needs the table sorted by the same string_view ordering; an unsorted table would
// make present keys read as missing. The pointer points into the table itself.
const EmbeddedFile* PageFiles::find(std::string_view key) const {
  const auto files = m_table.files;
  const auto it = std::lower_bound(files.begin(), files.end(), key,
                                   [](const EmbeddedFile& file, std::string_view k) { return file.key < k; });
  if (it == files.end() || it->key != key) return nullptr;
  return &*it;
}

// Decompresses on every call; a stored file that fails to decode reads as missing, so serve_page
// answers it with 404.
std::optional<std::vector<std::uint8_t>> PageFiles::get(std::string_view key) const {
  const EmbeddedFile* file = find(key);
  if (file == nullptr) return std::nullopt;
  auto plain = brotli_decompress(file->stored);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

// Streams through a 64 KiB stack buffer, appending what each pass wrote, while the decoder asks
// for more output. All input is given at once, so asking for more input means the stream is
// truncated. Success also needs every input byte consumed, so bytes after the stream's end fail.
std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected(std::string("cannot create a Brotli decoder"));
  std::vector<std::uint8_t> plain;
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::uint8_t buffer[1 << 16];
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    plain.insert(plain.end(), buffer, next_out);
  }
  const bool done = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  // The error text is copied here because it is read from the decoder state, which is destroyed on
  // the next line.
  std::string error = done ? "" : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  BrotliDecoderDestroyInstance(state);
  if (!done) return std::unexpected(error.empty() ? std::string("truncated Brotli stream") : error);
  return plain;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "a%2Fb" gives "a/b"; "%zz" and a "%" near the end of the text are copied as they are. A
    // decoded byte may be any value, including NUL.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// "/docs/" loses its one trailing slash, decodes to "/docs", then "docs", giving key "/docs". It
// then tries "/docs", "/docs.html" and "/docs/index.html" in turn, else answers "/index.html". An
// empty path or "/" becomes "/index.html" directly.
std::string page_key_for(const PageFiles& files, std::string_view request_path) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode(path));
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  const std::string key = "/" + decoded;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (files.find(candidate) != nullptr) return candidate;
  }
  return std::string(k_index_key);
}

// Only the last path segment is searched for a dot, so "/a.b/c" has no extension and gets
// application/octet-stream. The extension is lowercased first, so "LOGO.PNG" gives image/png.
std::string mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> k_types[] = {
      {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
      {"svg", "image/svg+xml"},    {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"avif", "image/avif"},      {"bmp", "image/bmp"},         {"ico", "image/vnd.microsoft.icon"},
      {"txt", "text/plain"},       {"wasm", "application/wasm"}, {"woff", "font/woff"},
      {"woff2", "font/woff2"},     {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"map", "application/json"}, {"mp4", "video/mp4"},         {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},         {"xml", "application/xml"},
  };
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : k_types) {
    if (known == extension) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace studvane::framework
