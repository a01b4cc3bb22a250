/*
 * Checks a URL or folder path before handing it to the platform launcher, and turns every refusal
 * into an error text that starts with "Error opening URL: " or "Error opening directory: ". A URL
 * must contain no NUL byte and must carry a scheme from the openable list. A folder path is only
 * checked for NUL bytes.
 */
#include "core/desktop_open.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "base/files.hpp"
#include "base/openable.hpp"

namespace studvane {

bool is_openable_address(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::ranges::find(k_openable_schemes, scheme) != std::end(k_openable_schemes);
}

std::expected<void, std::string> open_url(platform::Launcher& launcher, const std::string& url) {
  // The NUL test runs before the scheme test, so its error text wins when both would fail.
  if (const auto refused = platform::nul_byte_error(url)) {
    return std::unexpected("Error opening URL: " + files::error_text(refused));
  }
  if (!is_openable_address(url)) {
    return std::unexpected(std::string("Error opening URL: only http, https, mailto and tel addresses can be opened"));
  }
  // The launcher's own error text is kept after the same prefix.
  auto handed = launcher.open_address(url);
  if (!handed) return std::unexpected("Error opening URL: " + handed.error());
  return {};
}

std::expected<void, std::string> open_directory(platform::Launcher& launcher, const std::string& path) {
  if (const auto refused = platform::nul_byte_error(path)) {
    return std::unexpected("Error opening directory: " + files::error_text(refused));
  }
  auto started = launcher.open_folder(path);
  if (!started) return std::unexpected("Error opening directory: " + started.error());
  return {};
}

}  // namespace studvane
