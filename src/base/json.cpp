/*
 * Writes JSON values as compact text, and names a value's type and value in words for rejection
 * texts.
 */
#include "base/json.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace studvane {

// Indent -1 gives no whitespace, ensure_ascii false keeps non-ASCII text as it is, and the replace
// handler writes U+FFFD for invalid UTF-8 instead of throwing.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case T::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case T::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case T::number_float: {
      std::string number = fmt::format("{}", value.get<double>());
      // fmt writes 1.0 as "1", which gets ".0" back so it reads as a float; "1e+20", "inf" and
      // "nan" already hold one of the searched characters.
      if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    case T::string:
      return fmt::format("string {}", value.dump());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    case T::discarded:
      break;
  }
  return "unit value";
}

}  // namespace studvane
