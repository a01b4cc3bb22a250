/*
 * Builds the program's settings from build-time constants and lays an optional JSON object of
 * overrides over them. The text settings are listed once, in a table pairing each JSON key with a
 * pointer to the member it sets. That table drives both the list of accepted keys and the loop
 * that applies overrides. The download links are handled apart from the table, because they are an
 * array of pairs and not a string.
 */
#include "core/settings.hpp"

#include <nlohmann/json.hpp>

#include "config/build_settings.hpp"
#include "core/download_links.hpp"

namespace studvane {

// Each constant is copied into an owned string, and the download links are copied as name and text
// pairs.
Settings compiled_settings() {
  Settings s;
  s.file_host_domain = std::string(config::k_file_host_domain);
  s.file_host_download_host = std::string(config::k_file_host_download_host);
  s.update_page_url = std::string(config::k_update_page_url);
  s.update_page_owner = std::string(config::k_update_page_owner);
  s.update_page_id = std::string(config::k_update_page_id);
  s.raw_content_origin = std::string(config::k_raw_content_origin);
  s.link_key = std::string(k_link_key);
  for (const auto& [name, text] : k_download_links) s.download_links.emplace_back(name, text);
  return s;
}

namespace {

// Adding a row here makes a new text setting both listed and overridable, with no other change
// needed.
const std::pair<const char*, std::string Settings::*> k_text_settings[] = {
    {"file_host_domain", &Settings::file_host_domain},
    {"file_host_download_host", &Settings::file_host_download_host},
    {"update_page_url", &Settings::update_page_url},
    {"update_page_owner", &Settings::update_page_owner},
    {"update_page_id", &Settings::update_page_id},
    {"raw_content_origin", &Settings::raw_content_origin},
    {"link_key", &Settings::link_key},
};

}  // namespace

// Lists the keys in table order, then "download_links", which the table cannot hold because its
// value is not a string.
std::vector<std::string_view> settings_override_keys() {
  std::vector<std::string_view> keys;
  for (const auto& [key, member] : k_text_settings) keys.emplace_back(key);
  keys.emplace_back("download_links");
  return keys;
}

// The base is taken by value, so the caller's settings change only through the returned value. Any
// error discards every override applied before it. Absent keys keep their base values, and keys
// outside the table are ignored.
std::expected<Settings, std::string> apply_settings_overrides(Settings base, std::string_view json_text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("settings are not valid JSON: ") + e.what());
  }
  // Valid JSON that is not an object, such as [] or "x", is rejected.
  if (!doc.is_object()) return std::unexpected(std::string("settings must be a JSON object"));
  for (const auto& [key, member] : k_text_settings) {
    const auto it = doc.find(key);
    if (it == doc.end()) continue;
    // A null counts as the wrong type, not as keeping the default: {"link_key": null} fails.
    if (!it->is_string()) return std::unexpected(std::string("setting ") + key + " must be a string");
    base.*member = it->get<std::string>();
  }
  if (const auto it = doc.find("download_links"); it != doc.end()) {
    const auto bad = std::string("setting download_links must be an array of [name, enciphered_text] pairs");
    if (!it->is_array()) return std::unexpected(bad);
    // A present array replaces the whole list, so [] leaves no links and [["a","b"]] leaves
    // exactly one.
    base.download_links.clear();
    for (const auto& pair : *it) {
      // Each element must be exactly two strings; one bad element fails the whole call.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return std::unexpected(bad);
      }
      base.download_links.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  return base;
}

}  // namespace studvane
