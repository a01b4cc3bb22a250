#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace studvane {

// The build's settings. The program uses the compiled-in values; tests and the headless runner
// may replace members.
struct Settings {
  std::string file_host_domain;
  std::string file_host_download_host;
  std::string update_page_url;
  std::string update_page_owner;
  std::string update_page_id;
  std::string raw_content_origin;
  std::string link_key;
  // (collection name, enciphered link) pairs, in table order.
  std::vector<std::pair<std::string, std::string>> download_links;
};

Settings compiled_settings();

// Replaces the members named in a JSON object text; members left out keep their values.
// The members a settings file may replace, in the order above; download_links last.
std::vector<std::string_view> settings_override_keys();

std::expected<Settings, std::string> apply_settings_overrides(Settings base, std::string_view json_text);

}  // namespace studvane
