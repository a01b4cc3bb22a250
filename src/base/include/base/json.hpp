#pragma once

// The JSON forms every layer writes: ordered members, compact text, and how a value is named in a
// rejection.

#include <nlohmann/json.hpp>
#include <string>

namespace studvane {

using Json = nlohmann::ordered_json;

// Compact JSON text; strings are written as they are, with only the required escapes.
std::string json_text(const Json& value);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "sequence", "map", ...
std::string describe_json_value(const nlohmann::json& value);

}  // namespace studvane
