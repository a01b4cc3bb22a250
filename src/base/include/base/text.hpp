#pragma once

// Unicode helpers over ICU.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace studvane {

inline constexpr char32_t k_ill_formed = 0xFFFFFFFF;
// Decodes the character at bytes[i] and moves i past it (k_ill_formed for a maximal ill-formed subpart).
char32_t next_code_point(std::string_view bytes, std::size_t& i);

// Calls visit(code_point, piece) for each well-formed character and for each maximal ill-formed
// subpart (code_point -1), in order; piece is the bytes it covers.
template <typename Visit>
void for_each_code_point(std::string_view bytes, Visit&& visit);

bool is_valid_utf8(std::string_view bytes);
// Ill-formed sequences become U+FFFD (one per maximal ill-formed subpart).
std::string utf8_lossy(std::string_view bytes);
// UTF-16 little-endian bytes to UTF-8; unpaired surrogates become U+FFFD. An odd last byte is dropped.
std::string utf16le_to_utf8_lossy(const std::vector<std::uint8_t>& bytes);
// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);
// UTF-8 to UTF-16 code units, as the Windows calls take text; ill-formed sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
// Text in some other charset (by ICU converter name) to UTF-8, undecodable bytes replaced.
// Unknown charset names decode as UTF-8.
std::string decode_charset_lossy(std::string_view bytes, std::string_view charset);
// Full Unicode lower-case mapping (context-sensitive: final sigma).
std::string to_lower_full(std::string_view utf8);
bool is_unicode_white_space(char32_t c);
// Removes characters with the White_Space property from both ends.
std::string_view trim_white_space(std::string_view utf8);

template <typename Visit>
void for_each_code_point(std::string_view bytes, Visit&& visit) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(bytes, i);
    visit(static_cast<std::int32_t>(c == k_ill_formed ? -1 : static_cast<std::int32_t>(c)),
          bytes.substr(start, i - start));
  }
}

}  // namespace studvane
