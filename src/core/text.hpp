#pragma once

// Unicode helpers over ICU.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace studvane {

bool is_valid_utf8(std::string_view bytes);
// Ill-formed sequences become U+FFFD (one per maximal ill-formed subpart).
std::string utf8_lossy(std::string_view bytes);
// UTF-16 little-endian bytes to UTF-8; unpaired surrogates become U+FFFD. An odd last byte is dropped.
std::string utf16le_to_utf8_lossy(const std::vector<std::uint8_t>& bytes);
// Text in some other charset (by ICU converter name) to UTF-8, undecodable bytes replaced.
// Unknown charset names decode as UTF-8.
std::string decode_charset_lossy(std::string_view bytes, std::string_view charset);
// Full Unicode lower-case mapping (context-sensitive: final sigma).
std::string to_lower_full(std::string_view utf8);
bool is_unicode_white_space(char32_t c);
// Removes characters with the White_Space property from both ends.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace studvane
