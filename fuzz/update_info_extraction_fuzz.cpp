// Any text as the update page: the extraction answers an UpdateInfo or one of its failure texts.
// The raw-file request goes to a loopback port that refuses it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/update_page.hpp"
#include "fuzz_support.hpp"

using namespace studvane;
using namespace studvane::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Settings settings = unreachable_settings();
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto info = extract_update_info(html, settings);
  if (!info) {
    const std::string& e = info.error();
    check(e == "Could not extract JSON from Gist HTML page" || e.starts_with("Failed to fetch raw JSON: "),
          "a failure is the not-found text or the refused raw-file request");
    if (e.starts_with("Failed to fetch raw JSON: ")) {
      check(html.find("/raw/") != std::string_view::npos, "only a raw-file link leads to a request");
    }
    return 0;
  }
  // From the text area the reader decides; from the compact form every text is a non-empty run
  // without quotes.
  const bool from_textarea = html.find("gist[content]") != std::string_view::npos;
  if (!from_textarea) {
    for (const std::string* field :
         {&info->latest_version, &info->download_url, &info->release_notes, &info->published_date}) {
      check(!field->empty() && field->find('"') == std::string::npos, "compact-form texts hold no quote");
    }
  }
  return 0;
}
