#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace studvane {

struct Settings;

// The compiled-in link key and download link table (collection name, enciphered link).
extern const std::string_view k_link_key;
extern const std::span<const std::pair<std::string_view, std::string_view>> k_download_links;

}  // namespace studvane
