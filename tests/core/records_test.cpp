/*
 * Checks that to_json followed by json_text gives compact JSON with no spaces. Fields come in a
 * fixed order whatever order they were filled in. An absent optional becomes null and an empty
 * vector becomes [], while strings are escaped only as far as JSON requires.
 */
#include "core/records.hpp"

#include <gtest/gtest.h>

namespace studvane {
namespace {

TEST(Records, CompactInTableOrderWithNulls) {
  // The empty bundle_path stays "" while the nullopt download_url becomes null.
  EXPECT_EQ(json_text(to_json(CollectionInfo{"Boots", "/c/Boots/preview.png", "", std::nullopt})),
            R"({"name":"Boots","preview_path":"/c/Boots/preview.png","bundle_path":"","download_url":null})");
  EXPECT_EQ(json_text(to_json(std::vector<CollectionInfo>{})), "[]");
  EXPECT_EQ(json_text(to_json(InstallResult{true, "Successfully installed collection: A", "A"})),
            R"({"success":true,"message":"Successfully installed collection: A","installed_collection":"A"})");
  // Fields left unset keep their defaults: has_update is false and the other optionals are null.
  UpdateCheckResult failed;
  failed.current_version = "1.5.0";
  failed.error = "HTTP error: 404 Not Found";
  EXPECT_EQ(json_text(to_json(failed)),
            R"({"has_update":false,"current_version":"1.5.0","latest_version":null,"download_url":null,)"
            R"("release_notes":null,"error":"HTTP error: 404 Not Found"})");
  SteamDebugInfo none;
  none.method_used = "fallback";
  EXPECT_EQ(json_text(to_json(none)), R"({"steam_install_path":null,"libraryfolders_path":null,"libraries_found":[],)"
                                      R"("fm26_found_path":null,"method_used":"fallback"})");
}

TEST(Records, FieldOrderDoesNotDependOnFillOrder) {
  SteamDebugInfo info;
  info.method_used = "steam_search";
  info.fm26_found_path = "/g";
  info.libraries_found = {"/s", "/l"};
  info.steam_install_path = "/s";
  EXPECT_EQ(json_text(to_json(info)),
            R"({"steam_install_path":"/s","libraryfolders_path":null,"libraries_found":["/s","/l"],)"
            R"("fm26_found_path":"/g","method_used":"steam_search"})");
}

TEST(Records, TextsEscapeOnlyWhatJsonRequires) {
  // The name holds a backslash, quotes, non-ASCII characters and a slash; the preview holds a
  // newline, a tab and control byte 0x01.
  const CollectionInfo info{"C:\\Boots \"x\" \u00e9\u2713 /", "a\nb\tc\x01", "", "https://x/y"};
  const auto text = json_text(to_json(info));
  EXPECT_EQ(text,
            "{\"name\":\"C:\\\\Boots \\\"x\\\" \u00e9\u2713 /\",\"preview_path\":\"a\\nb\\tc\\u0001\","
            "\"bundle_path\":\"\",\"download_url\":\"https://x/y\"}");
  // Parsing the text back gives the original name.
  EXPECT_EQ(nlohmann::json::parse(text)["name"], info.name);
}

}  // namespace
}  // namespace studvane
