/*
 * Builds the JSON forms of the command records. Each object is filled member by member in
 * declaration order, and optional texts go through one helper.
 */
#include "core/records.hpp"

namespace studvane {
namespace {

// An absent text is written as JSON null, so the key is present in every object.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json to_json(const CollectionInfo& r) {
  Json j = Json::object();
  j["name"] = r.name;
  j["preview_path"] = r.preview_path;
  j["bundle_path"] = r.bundle_path;
  j["download_url"] = optional_text(r.download_url);
  return j;
}

Json to_json(const std::vector<CollectionInfo>& records) {
  Json j = Json::array();
  for (const auto& r : records) j.push_back(to_json(r));
  return j;
}

Json to_json(const InstallResult& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["message"] = r.message;
  j["installed_collection"] = optional_text(r.installed_collection);
  return j;
}

Json to_json(const UpdateCheckResult& r) {
  Json j = Json::object();
  j["has_update"] = r.has_update;
  j["current_version"] = r.current_version;
  j["latest_version"] = optional_text(r.latest_version);
  j["download_url"] = optional_text(r.download_url);
  j["release_notes"] = optional_text(r.release_notes);
  j["error"] = optional_text(r.error);
  return j;
}

Json to_json(const SteamDebugInfo& r) {
  Json j = Json::object();
  j["steam_install_path"] = optional_text(r.steam_install_path);
  j["libraryfolders_path"] = optional_text(r.libraryfolders_path);
  // Set before the loop so that the key is written as [] even when no library was found.
  j["libraries_found"] = Json::array();
  for (const auto& library : r.libraries_found) j["libraries_found"].push_back(library);
  j["fm26_found_path"] = optional_text(r.fm26_found_path);
  j["method_used"] = r.method_used;
  return j;
}

}  // namespace studvane
