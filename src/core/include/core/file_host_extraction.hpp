#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/settings.hpp"

namespace studvane {

// Finds the direct file link in a file host's page for a share link, or builds one from the
// file's identifier. Writes a "[MediaFire] " line for every outcome; nothing else is touched.
std::expected<std::string, std::string> extract_direct_download_url(std::string_view page, std::string_view share_link,
                                                                    const Settings& settings);

}  // namespace studvane
