/*
 * Pulls update information out of an update page's HTML by trying three ways in turn. First it
 * tries the JSON text inside the textarea named gist[content]. Next it tries a link to a raw
 * version.json revision, which is then fetched. Last it tries a flat JSON object matched field by
 * field. A pattern that fails to compile ends the whole search with a "Regex error" message
 * instead of moving on to the next way.
 */
#include "core/update_page.hpp"

#include <fmt/format.h>

#include "core/diagnostics.hpp"
#include "core/regex.hpp"
#include "core/update_fetch.hpp"

namespace studvane {
namespace {

std::unexpected<std::string> regex_error(const std::string& engine_error) {
  return std::unexpected(fmt::format("Regex error: {}", engine_error));
}

}  // namespace

std::expected<UpdateInfo, std::string> extract_update_info(std::string_view html, const Settings& settings) {
  print_linef("[Update] Extracting JSON from Gist HTML (HTML length: {} chars)", html.size());

  const auto textarea = compile_pattern(R"re(<textarea[^>]*name="gist\[content\]"[^>]*>([\s\S]*?)</textarea>)re");
  if (!textarea) return regex_error(textarea.error());
  // first_group gives capture group 1, the textarea's inner text; the lazy [\s\S]*? stops at the
  // first closing tag, even across line breaks.
  if (const auto content = first_group(**textarea, html)) {
    print_linef("[Update] Found JSON in textarea, length: {} chars", content->size());
    auto info = read_update_info(*content);
    if (info) {
      print_line("[Update] Successfully parsed JSON from textarea");
      return info;
    }
    // JSON that will not parse does not end the search; control falls through to the link method.
    print_linef("[Update] Failed to parse JSON from textarea: {}", info.error());
  }

  // Only a lowercase hexadecimal revision after this owner and id is accepted.
  const auto raw_link =
      compile_pattern(fmt::format("/{}/{}/raw/([a-f0-9]+)/version\\.json", escape_literal(settings.update_page_owner),
                                  escape_literal(settings.update_page_id)));
  if (!raw_link) return regex_error(raw_link.error());
  if (const auto revision = first_group(**raw_link, html)) {
    const std::string url = fmt::format("{}/{}/{}/raw/{}/version.json", settings.raw_content_origin,
                                        settings.update_page_owner, settings.update_page_id, *revision);
    print_linef("[Update] Found raw URL in HTML href: {}", url);
    // The fetch result is returned as it is, so a failed fetch never reaches the third method.
    return fetch_raw_update_info(url);
  }

  print_line("[Update] Textarea and href methods failed, trying direct JSON extraction...");
  // Matches only this exact key order, with no whitespace and no double quote inside any value.
  const auto compact = compile_pattern(
      R"re(\{"latest_version":"([^"]+)","download_url":"([^"]+)","release_notes":"([^"]+)","published_date":"([^"]+)"\})re");
  if (!compact) return regex_error(compact.error());
  UpdateInfo info;
  if (!RE2::PartialMatch(re2_text(html), **compact, &info.latest_version, &info.download_url, &info.release_notes,
                         &info.published_date)) {
    return std::unexpected(std::string("Could not extract JSON from Gist HTML page"));
  }
  return info;
}

}  // namespace studvane
