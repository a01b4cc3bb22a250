#pragma once

// The update information published on the update page, and its reader.

#include <expected>
#include <string>
#include <string_view>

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

}  // namespace studvane
