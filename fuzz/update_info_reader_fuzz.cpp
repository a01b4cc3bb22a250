// Any text as update information: read_update_info agrees with a plain JSON parse on what is an
// UpdateInfo and what is not, and every failure says where it stopped.

#include <re2/re2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/update_info.hpp"
#include "fuzz_support.hpp"

using namespace studvane;
using namespace studvane::fuzzing;
using nlohmann::json;

namespace {

constexpr std::string_view k_fields[] = {"latest_version", "download_url", "release_notes", "published_date"};

struct Parsed {
  json value;
  std::size_t depth = 0;
  bool duplicate_root_key = false;
};

// The text as plain JSON, with its nesting depth and whether the root object repeats a key.
bool parse_plain(std::string_view text, Parsed& parsed) {
  std::vector<std::string> root_keys;
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& value) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      parsed.depth = std::max<std::size_t>(parsed.depth, static_cast<std::size_t>(depth) + 1);
    }
    if (event == json::parse_event_t::key && depth == 1) {
      const auto name = value.get<std::string>();
      if (std::find(root_keys.begin(), root_keys.end(), name) != root_keys.end()) parsed.duplicate_root_key = true;
      root_keys.push_back(name);
    }
    return true;
  };
  parsed.value = json::parse(text.begin(), text.end(), watch, false);
  return !parsed.value.is_discarded();
}

// What the four texts would be, when the parsed value has the UpdateInfo shape.
std::optional<UpdateInfo> expected_info(const Parsed& parsed) {
  std::string texts[4];
  if (parsed.value.is_array()) {
    if (parsed.value.size() != 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!parsed.value[i].is_string()) return std::nullopt;
      texts[i] = parsed.value[i].get<std::string>();
    }
  } else if (parsed.value.is_object()) {
    if (parsed.duplicate_root_key) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto it = parsed.value.find(k_fields[i]);
      if (it == parsed.value.end() || !it->is_string()) return std::nullopt;
      texts[i] = it->get<std::string>();
    }
  } else {
    return std::nullopt;
  }
  return UpdateInfo{texts[0], texts[1], texts[2], texts[3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const RE2 located(R"(.* at line [1-9][0-9]* column [0-9]+)", RE2::Latin1);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto info = read_update_info(text);
  if (!info) check(RE2::FullMatch(info.error(), located), "a failure ends with its line and column");

  // The plain parser skips a byte order mark and stops at a NUL byte; the reader refuses both.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    check(!info, "a byte order mark or a NUL byte is no UpdateInfo");
    return 0;
  }
  Parsed parsed;
  if (!parse_plain(text, parsed) || parsed.depth > 128) {
    check(!info || parsed.depth <= 128, "what plain JSON refuses is no UpdateInfo");
    return 0;
  }
  const auto want = expected_info(parsed);
  check(info.has_value() == want.has_value(), "the reader and a plain parse agree on the shape");
  if (info) {
    check(info->latest_version == want->latest_version && info->download_url == want->download_url &&
              info->release_notes == want->release_notes && info->published_date == want->published_date,
          "the reader takes the same four texts");
  }
  return 0;
}
