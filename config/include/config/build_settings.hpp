#pragma once

#include <string_view>

namespace studvane::config {

// Addresses of the outside services. The update page's last two path segments are its owner and
// identifier, which the raw-file link on that page repeats.
inline constexpr std::string_view k_file_host_domain = "mediafire.com";
inline constexpr std::string_view k_file_host_download_host = "download.mediafire.com";
inline constexpr std::string_view k_update_page_owner = "studvane";
inline constexpr std::string_view k_update_page_id = "7c1e4a9b2d5f48e0a3b6c9d2e5f8a1b4";
inline constexpr std::string_view k_update_page_url =
    "https://gist.github.com/studvane/7c1e4a9b2d5f48e0a3b6c9d2e5f8a1b4";
inline constexpr std::string_view k_raw_content_origin = "https://gist.githubusercontent.com";

}  // namespace studvane::config
