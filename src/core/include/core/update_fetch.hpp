#pragma once

#include <expected>
#include <string>

#include "core/update_info.hpp"

namespace studvane {

// Fetches the update page's raw file and reads it.
std::expected<UpdateInfo, std::string> fetch_raw_update_info(const std::string& url);

}  // namespace studvane
