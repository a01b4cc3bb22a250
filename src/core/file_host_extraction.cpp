#include "core/file_host_extraction.hpp"

#include <optional>
#include <vector>

#include "base/text.hpp"
#include "core/diagnostics.hpp"
#include "core/regex.hpp"

namespace studvane {
namespace {

constexpr std::string_view k_default_file_name = "art-characters-shared-player_assets_all.bundle";
constexpr std::size_t k_sample_bytes = 1000;

// host_or_domain accepts a link containing either string, host needs the download host, and none
// accepts any link.
enum class LinkTest { host_or_domain, host, none };

struct LinkPattern {
  std::string pattern;
  LinkTest test;
  std::string_view method;
};

// The host and domain are escaped so that their dots match literally. The patterns run from strict
// to loose, so their order decides which link wins.
std::vector<LinkPattern> link_patterns(const Settings& settings) {
  const std::string host = escape_literal(settings.file_host_download_host);
  const std::string domain = escape_literal(settings.file_host_domain);
  return {
      {R"re(<a[^>]*aria-label\s*=\s*["']Download\s+file["'][^>]*href\s*=\s*["'](https?://[^"']+)["'])re",
       LinkTest::host_or_domain, "aria-label method"},
      {R"re(<a[^>]*class\s*=\s*["'][^"']*download[^"']*["'][^>]*href\s*=\s*["'](https?://[^"']+)["'])re",
       LinkTest::host_or_domain, "button class method"},
      {R"re(var\s+kNO\s*=\s*["'](https?://[^"']+)["'])re", LinkTest::host_or_domain, "kNO variable"},
      {R"re((?:"downloadUrl"|downloadUrl)\s*[:=]\s*["'](https?://[^"']+)["'])re", LinkTest::host_or_domain,
       "JSON pattern"},
      {R"re(href\s*=\s*["'](https?://[^"']*download[^"']*mediafire[^"']*)["'])re", LinkTest::host, "href pattern"},
      {R"re(data-downloadurl\s*=\s*["'](https?://[^"']*download[^"']*mediafire[^"']*)["'])re", LinkTest::host,
       "data attribute"},
      {"(https?://" + host + R"re(/[^\s"'<>]+))re", LinkTest::none, "direct pattern"},
      {R"re((https?://[^"']*)re" + domain + R"re(/[^"']*download[^"']*))re", LinkTest::none, "any mediafire pattern"},
  };
}

// Group 1 of the first match; the error is the whole extraction's failure text.
std::expected<std::optional<std::string>, std::string> first_match(const std::string& pattern, std::string_view text) {
  auto re = compile_pattern(pattern);
  if (!re) return std::unexpected("Regex error: " + re.error());
  // Only the first match is taken. A later match of the same pattern is never tried, even when the
  // first one fails its test.
  const auto group = first_group(**re, text);
  if (!group) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*group));
}

// These are substring tests, so an empty host or domain setting makes its test pass for every
// link.
bool passes(LinkTest test, std::string_view link, const Settings& settings) {
  const bool on_host = link.find(settings.file_host_download_host) != std::string_view::npos;
  const bool on_domain = link.find(settings.file_host_domain) != std::string_view::npos;
  switch (test) {
    case LinkTest::host_or_domain:
      return on_host || on_domain;
    case LinkTest::host:
      return on_host;
    case LinkTest::none:
      return true;
  }
  // This line is reached only for a value outside the three enumerators.
  return false;
}

std::string built_link(const Settings& settings, std::string_view id, std::string_view name) {
  return fmt::format("https://{}/{}/{}/{}", settings.file_host_download_host, id, name, name);
}

// About the first 1,000 bytes in whole characters, marked when cut.
std::string page_sample(std::string_view page) {
  if (page.size() <= k_sample_bytes) return std::string(page);
  std::size_t cut = k_sample_bytes;
  while (cut > 0 && (static_cast<unsigned char>(page[cut]) & 0xC0) == 0x80) --cut;
  return std::string(page.substr(0, cut)) + "...";
}

}  // namespace

std::expected<std::string, std::string> extract_direct_download_url(std::string_view page, std::string_view share_link,
                                                                    const Settings& settings) {
  print_linef("[MediaFire] Extracting download URL from HTML (length: {} chars)", page.size());

  for (const auto& candidate : link_patterns(settings)) {
    auto link = first_match(candidate.pattern, page);
    if (!link) return std::unexpected(link.error());
    if (!*link || !passes(candidate.test, **link, settings)) continue;
    print_linef("[MediaFire] Found URL via {}: {}", candidate.method, **link);
    return std::move(**link);
  }

  const std::string domain = escape_literal(settings.file_host_domain);
  // Ids match only lowercase letters and digits. The name pattern takes the path segment right
  // after the id.
  const std::string id_pattern = domain + "/file/([a-z0-9]+)";
  const std::string share_name_pattern = domain + "/file/[^/]+/([^/?#]+)";
  // The lazy prefix lets the name start as early as possible without crossing a slash, so
  // "<title>Get My File.bundle</title>" gives "Get My File.bundle".
  const std::string page_name_pattern = R"re((?:<title>|<h1[^>]*>)[^<]*?([^/<>]+\.(?:bundle|zip|rar|7z|exe)))re";

  auto share_id = first_match(id_pattern, share_link);
  if (!share_id) return std::unexpected(share_id.error());
  if (*share_id) {
    const std::string& id = **share_id;
    auto share_name = first_match(share_name_pattern, share_link);
    if (!share_name) return std::unexpected(share_name.error());
    if (*share_name) {
      const std::string link = built_link(settings, id, trim_white_space(**share_name));
      print_linef("[MediaFire] Constructed direct URL from original URL: {}", link);
      return link;
    }
  }

  // Without an id in the share link, the id comes from the page; a name then only from the page.
  std::optional<std::string> id = *share_id;
  if (!id) {
    auto page_id = first_match(id_pattern, page);
    if (!page_id) return std::unexpected(page_id.error());
    id = *page_id;
  }
  if (!id) {
    // The page sample is printed before failing, so the log shows what the page held.
    print_linef("[MediaFire] HTML sample (first 1000 chars): {}", page_sample(page));
    return std::unexpected(std::string("Could not find MediaFire direct download URL in HTML"));
  }
  auto page_name = first_match(page_name_pattern, page);
  if (!page_name) return std::unexpected(page_name.error());
  if (*page_name) {
    const std::string link = built_link(settings, *id, trim_white_space(**page_name));
    print_linef("[MediaFire] Constructed direct URL from file ID: {}", link);
    return link;
  }
  // This fallback is used when the page has no title or heading ending in a known extension.
  const std::string link = built_link(settings, *id, k_default_file_name);
  print_linef("[MediaFire] Constructed direct URL with default filename: {}", link);
  return link;
}

}  // namespace studvane
