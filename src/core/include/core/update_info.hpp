#pragma once

// The update information published on the update page, its reader, and how it is got out of the
// page.

#include <expected>
#include <string>
#include <string_view>

#include "core/settings.hpp"

namespace studvane {

struct UpdateInfo {
  std::string latest_version;
  std::string download_url;
  std::string release_notes;
  std::string published_date;
};

// Reads an UpdateInfo from JSON text (an object, or an array of the four texts in field order).
// Errors end with " at line L column C".
std::expected<UpdateInfo, std::string> read_update_info(std::string_view json);

// Gets the UpdateInfo out of the update page's HTML: the text area, then the raw-file link (one
// more request), then a compact object anywhere in the page. Writes "[Update] " lines.
std::expected<UpdateInfo, std::string> extract_update_info(std::string_view html, const Settings& settings);

// Fetches the raw file and reads it.
std::expected<UpdateInfo, std::string> fetch_raw_update_info(const std::string& url);

}  // namespace studvane
