#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace studvane {

struct Settings;

// The compiled-in link key and download link table (collection name, enciphered link).
extern const std::string_view k_link_key;
extern const std::span<const std::pair<std::string_view, std::string_view>> k_download_links;

// The download link of a collection name (exact match, later table pair wins), or nullopt.
// Reads the table and the key from the settings.
std::optional<std::string> lookup_download_url(const Settings& settings, std::string_view name);

// Byte i of the result is bytes[i] XOR key[(offset + i) % key.size()]. An empty key changes nothing.
std::string xor_with_key(std::string_view bytes, std::string_view key, std::size_t offset);

// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
// Lenient base64: "=" and characters outside the alphabet are skipped; a final lone character
// gives nothing.
std::string base64_decode_lenient(std::string_view text);

// A table text from a link, and back; deciphering turns ill-formed UTF-8 into U+FFFD.
std::string encipher_link(std::string_view link, std::string_view key);
std::string decipher_link(std::string_view enciphered, std::string_view key);

}  // namespace studvane
