/*
 * Plain records the commands answer with, each turned into a JSON object by its own to_json, where
 * every member is written under its own name. A list of collections becomes a JSON array of their
 * objects in list order.
 */
#pragma once

// The records the commands answer with, and their JSON forms (members in declaration order,
// absent optional texts written as null).

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace studvane {

struct CollectionInfo {
  std::string name;
  std::string preview_path;
  std::string bundle_path;
  std::optional<std::string> download_url;
};

// install_collection only ever builds this record with success true; a failed install comes back
// as an error text instead.
struct InstallResult {
  bool success = true;
  std::string message;
  std::optional<std::string> installed_collection;
};

struct UpdateCheckResult {
  bool has_update = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;
  std::optional<std::string> release_notes;
  std::optional<std::string> error;
};

struct SteamDebugInfo {
  std::optional<std::string> steam_install_path;
  std::optional<std::string> libraryfolders_path;
  std::vector<std::string> libraries_found;
  std::optional<std::string> fm26_found_path;
  std::string method_used;
};

Json to_json(const CollectionInfo& record);
Json to_json(const std::vector<CollectionInfo>& records);
Json to_json(const InstallResult& record);
Json to_json(const UpdateCheckResult& record);
Json to_json(const SteamDebugInfo& record);

}  // namespace studvane
