#pragma once

// How the update information is got out of the update page.

#include <expected>
#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "core/update_info.hpp"

namespace studvane {

// Gets the UpdateInfo out of the update page's HTML: the text area, then the raw-file link (one
// more request), then a compact object anywhere in the page. Writes "[Update] " lines.
std::expected<UpdateInfo, std::string> extract_update_info(std::string_view html, const Settings& settings);

}  // namespace studvane
