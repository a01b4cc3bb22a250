/*
 * Holds a compiled-in table of collection names paired with enciphered links, and the routines
 * that encipher and decipher such links. Enciphering XORs the bytes with a repeating key and then
 * writes standard padded base64. decipher_link reverses this: it decodes base64 leniently, XORs
 * with the same key, and makes the result valid UTF-8. lookup_download_url uses the table and key
 * held in Settings, not the constants here.
 */
#include "core/download_links.hpp"

#include <array>
#include <cstdint>
#include <map>

#include "base/text.hpp"
#include "core/settings.hpp"

namespace studvane {

const std::string_view k_link_key = "FjO[69(cK.7$r4bTR8ub*S7,fs>>.7-.O";

namespace {

constexpr std::pair<std::string_view, std::string_view> k_table[] = {
    {"Free Collection",
     "Lh47K0UDB0w8WUAKH1EGPTNeHBBPfVRDC1xYV0JSAkY6cFwoNA8JEVZ5XlZCGhsEJjddWARJDFZeEl5dVk9FTE07Ixg8dkVRSREuShpUHlUbMSBnF"
     "BFZNkNfORJSUgBVWEArKg9gPV9VTQ=="},
    {"Mixed Collection",
     "Lh47K0UDB0w8WUAKH1EGPTNeHBBPfVRDC1xYV0JSAl0odAt6LlhDWRQ8VwFBBBsPPSpdEU8bDFZeEl5dVk9FTE07Ixg8dkVRSREuShpUHlUbMSBnF"
     "BFZNkNfORJSUgBVWEArKg9gPV9VTQ=="},
    {"Mixed Collection 2",
     "Lh47K0UDB0w8WUAKH1EGPTNeHBBPfVRDC1xYV0JSAkh2fhk8aFxNShszHQZCCBsPPSpdEU8YDFZeEl5dVk9FTE07Ixg8dkVRSREuShpUHlUbMSBnF"
     "BFZNkNfORJSUgBVWEArKg9gPV9VTQ=="},
    {"Mixed Collection Retro",
     "Lh47K0UDB0w8WUAKH1EGPTNeHBBPfVRDC1xYV0JSAhd6Llt5bkwOWVN/"
     "GABGHRsPPSpdEU9YDFZeEl5dVk9FTE07Ixg8dkVRSREuShpUHlUbMSBnFBFZNkNfORJSUgBVWEArKg9gPV9VTQ=="},
    {"Classic Blacks",
     "Lh47K0UDB0w8WUAKH1EGPTNeHBBPfVRDC1xYV0JSAkcrcQ1+"
     "b1wNRwt4Gg9VSxsBODNLBgtJDFZeEl5dVk9FTE07Ixg8dkVRSREuShpUHlUbMSBnFBFZNkNfORJSUgBVWEArKg9gPV9VTQ=="},
    {"Neon Velocity",
     "Lh47K0UDB0w8WUAKH1EGPTNeHBBPfVRDC1xYV0JSAlQ7f1x7IQdUWxEqTV0XRRsMMT1WWBRGDFZeEl5dVk9FTE07Ixg8dkVRSREuShpUHlUbMSBnF"
     "BFZNkNfORJSUgBVWEArKg9gPV9VTQ=="},
    {"Carbon Strike",
     "Lh47K0UDB0w8WUAKH1EGPTNeHBBPfVRDC1xYV0JSAhs3Kxt6aAAMGVooXUIXFRsBNSBaGgwbDFZeEl5dVk9FTE07Ixg8dkVRSREuShpUHlUbMSBnF"
     "BFZNkNfORJSUgBVWEArKg9gPV9VTQ=="},
    {"Autumn Leather",
     "Lh47K0UDB0w8WUAKH1EGPTNeHBBPfVRDC1xYV0JSAhx5N1gjagJcWlYzSVoUGBsDISZNGAwbDFZeEl5dVk9FTE07Ixg8dkVRSREuShpUHlUbMSBnF"
     "BFZNkNfORJSUgBVWEArKg9gPV9VTQ=="},
    {"Street Pro",
     "Lh47K0UDB0w8WUAKH1EGPTNeHBBPfVRDC1xYV0JSAhwuIAt9Y1BUWAsoFkVTGBsRICBdEBYbDFZeEl5dVk9FTE07Ixg8dkVRSREuShpUHlUbMSBnF"
     "BFZNkNfORJSUgBVWEArKg9gPV9VTQ=="},
    {"Zürich Elite",
     "Lh47K0UDB0w8WUAKH1EGPTNeHBBPfVRDC1xYV0JSAk86cwN3NAJQHhAtHlxNBhsYISBRFgobDFZeEl5dVk9FTE07Ixg8dkVRSREuShpUHlUbMSBnF"
     "BFZNkNfORJSUgBVWEArKg9gPV9VTQ=="},
};

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, '=' included, maps to -1, so the lenient decoder skips padding
// and whitespace. The table is built at compile time.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < k_alphabet.size(); ++i) {
    table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto k_decode = make_decode_table();

}  // namespace

const std::span<const std::pair<std::string_view, std::string_view>> k_download_links(k_table);

// Position i uses key byte key[(offset + i) % key.size()], so with key "ab" and offset 1 the bytes
// take b, a, b, and so on. Applying it twice with the same key and offset restores the input. An
// empty key returns the input unchanged.
std::string xor_with_key(std::string_view bytes, std::string_view key, std::size_t offset) {
  std::string out(bytes);
  if (key.empty()) return out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[(offset + i) % key.size()]);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Each group of 3 input bytes gives 4 characters, rounded up, so 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&bytes](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out += k_alphabet[(v >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // A tail of one byte gives two characters and "==", so "M" becomes "TQ=="; a tail of two bytes
  // gives three characters and "=".
  if (rest == 1) {
    const std::uint32_t v = byte(i) << 16;
    out += k_alphabet[(v >> 18) & 63];
    out += k_alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += k_alphabet[(v >> 18) & 63];
    out += k_alphabet[(v >> 12) & 63];
    out += k_alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int value = k_decode[static_cast<unsigned char>(c)];
    if (value < 0) continue;
    // Only the low held bits matter. Higher bits shifted out of the 32-bit value are never read.
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    held += 6;
    // For "TQ==", T (19) and Q (16) bring held to 12, one byte 0x4D ('M') is emitted, and 4 bits
    // are left over.
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  // Leftover bits (fewer than 8) are the padding of the last group and give no byte.
  return out;
}

std::string encipher_link(std::string_view link, std::string_view key) {
  return base64_encode(xor_with_key(link, key, 0));
}

std::string decipher_link(std::string_view enciphered, std::string_view key) {
  // The lossy UTF-8 step means a wrong key yields garbled text rather than an error.
  return utf8_lossy(xor_with_key(base64_decode_lenient(enciphered), key, 0));
}

std::optional<std::string> lookup_download_url(const Settings& settings, std::string_view name) {
  std::map<std::string_view, std::string_view> links;
  // When a name appears twice in settings.download_links, the later entry wins. The map's views
  // point into settings and live only for this call.
  for (const auto& [pair_name, text] : settings.download_links) links.insert_or_assign(pair_name, text);
  const auto it = links.find(name);
  if (it == links.end()) return std::nullopt;
  return decipher_link(it->second, settings.link_key);
}

}  // namespace studvane
