#include "tools/page_table.hpp"

#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace studvane::tools {
namespace {

namespace fs = std::filesystem;

std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t little32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::uint16_t little16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += fmt::format("{},", bytes[i]);
    if (i % 32 == 31) out += '\n';
  }
  return out;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::span<const std::uint8_t> plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(), plain.data(),
                             &size, out.data())) {
    return std::unexpected(std::string("Brotli compression failed"));
  }
  out.resize(size);
  return out;
}

std::expected<PageTable, std::string> build_page_table(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return std::unexpected(fmt::format("{} is not a folder; build the page first (make ui)", folder.string()));
  }
  PageTable table;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    auto plain = read_bytes(it->path());
    if (!plain) return std::unexpected(plain.error());
    auto stored = brotli_compress(*plain);
    if (!stored) return std::unexpected(stored.error());
    const std::string key = "/" + it->path().lexically_relative(folder).generic_string();
    table.entries.push_back(PageEntry{key, std::move(*stored), plain->size()});
  }
  if (error) return std::unexpected(fmt::format("cannot walk {}: {}", folder.string(), error.message()));
  std::sort(table.entries.begin(), table.entries.end(),
            [](const PageEntry& a, const PageEntry& b) { return a.key < b.key; });
  return table;
}

std::expected<std::vector<std::uint8_t>, std::string> expand_icon(std::span<const std::uint8_t> ico) {
  if (ico.size() < 6 || little16(ico, 0) != 0 || little16(ico, 2) != 1) {
    return std::unexpected(std::string("not an ICO file"));
  }
  const std::size_t count = little16(ico, 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    if (entry + 16 > ico.size()) break;
    if (ico[entry] != k_icon_size || ico[entry + 1] != k_icon_size) continue;
    const std::size_t offset = little32(ico, entry + 12);
    if (offset + 40 > ico.size()) return std::unexpected(std::string("the 32 x 32 image is cut short"));
    const auto image = ico.subspan(offset);
    const std::uint32_t header = little32(image, 0);
    const std::uint16_t bits = little16(image, 14);
    if (little32(image, 16) != 0 || (bits != 1 && bits != 4 && bits != 8)) {
      return std::unexpected(fmt::format("the 32 x 32 image is not an uncompressed palette image ({} bits)", bits));
    }
    const std::size_t colours = little32(image, 32) != 0 ? little32(image, 32) : (std::size_t{1} << bits);
    const std::size_t xor_stride = ((k_icon_size * bits + 31) / 32) * 4;
    const std::size_t and_stride = ((k_icon_size + 31) / 32) * 4;
    const std::size_t palette_at = header;
    const std::size_t xor_at = palette_at + colours * 4;
    const std::size_t and_at = xor_at + xor_stride * k_icon_size;
    if (and_at + and_stride * k_icon_size > image.size()) {
      return std::unexpected(std::string("the 32 x 32 image is cut short"));
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(k_icon_size) * k_icon_size * 4, 0);
    for (std::uint32_t y = 0; y < k_icon_size; ++y) {
      const std::uint32_t row = k_icon_size - 1 - y;  // bottom-up
      for (std::uint32_t x = 0; x < k_icon_size; ++x) {
        const bool masked = (image[and_at + row * and_stride + x / 8] >> (7 - x % 8)) & 1;
        if (masked) continue;
        const std::size_t bit = static_cast<std::size_t>(x) * bits;
        const std::uint8_t byte = image[xor_at + row * xor_stride + bit / 8];
        const std::size_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= colours) return std::unexpected(fmt::format("palette index {} out of range", index));
        std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * k_icon_size + x) * 4];
        pixel[0] = image[palette_at + index * 4 + 2];
        pixel[1] = image[palette_at + index * 4 + 1];
        pixel[2] = image[palette_at + index * 4];
        pixel[3] = 255;
      }
    }
    return rgba;
  }
  return std::unexpected(std::string("the ICO file has no 32 x 32 image"));
}

std::string generated_source(const PageTable& table, std::span<const std::uint8_t> icon_rgba) {
  std::string out =
      "// Generated by studvane-embed from the page build and the program's icon. Do not edit.\n"
      "#include \"app/embedded_assets.hpp\"\n\n"
      "namespace studvane::generated {\nnamespace {\n\n";
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    out += fmt::format("// {} ({} bytes plain)\nconst std::uint8_t k_file_{}[] = {{\n{}}};\n\n", table.entries[i].key,
                       table.entries[i].plain_size, i, byte_list(table.entries[i].stored));
  }
  out += "const framework::EmbeddedFile k_files[] = {\n";
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    out += fmt::format("    {{{}, k_file_{}}},\n", cpp_string(table.entries[i].key), i);
  }
  out += "};\n\n";
  out += fmt::format("const std::uint8_t k_icon_rgba[] = {{\n{}}};\n\n}}  // namespace\n\n", byte_list(icon_rgba));
  out += fmt::format(
      "framework::EmbeddedPages embedded_pages() {{\n"
      "  return {{k_files}};\n}}\n\n"
      "framework::WindowIcon default_window_icon() {{\n"
      "  return {{k_icon_rgba, {}, {}}};\n}}\n\n"
      "}}  // namespace studvane::generated\n",
      k_icon_size, k_icon_size);
  return out;
}

}  // namespace studvane::tools
