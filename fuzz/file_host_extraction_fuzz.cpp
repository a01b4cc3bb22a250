// A file host's page and a share link, both any bytes: the extraction answers a link of the http
// or https scheme, or one of its two failure texts.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/file_host_extraction.hpp"
#include "fuzz_support.hpp"

using namespace studvane;
using namespace studvane::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Settings settings = unreachable_settings();
  // The share link is the first line, the page the rest.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  const std::string_view share_link = input.substr(0, line_end);
  const std::string_view page = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const auto link = extract_direct_download_url(page, share_link, settings);
  if (!link) {
    check(link.error() == "Could not find MediaFire direct download URL in HTML", "a failure is the not-found text");
    return 0;
  }
  check(link->starts_with("http://") || link->starts_with("https://"), "a link is an http or https address");
  const std::string built = "https://" + settings.file_host_download_host + "/";
  if (link->starts_with(built) && link->find(settings.file_host_domain + "/file/") == std::string::npos &&
      page.find(*link) == std::string_view::npos) {
    // A built link: id, then the name twice.
    const std::string_view path = std::string_view(*link).substr(built.size());
    const auto first = path.find('/');
    check(first != std::string_view::npos && first > 0, "a built link has an id");
    const std::string_view names = path.substr(first + 1);
    const auto half = names.size() / 2;
    check(names.size() % 2 == 1 && names[half] == '/' && names.substr(0, half) == names.substr(half + 1),
          "a built link carries its name twice");
  }
  return 0;
}
