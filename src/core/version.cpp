/*
 * Turns dotted version strings into numbers and compares them. Splitting happens at every dot, so
 * "1..2" gives [1, 0, 2] and an empty string gives [0]. Only the first three parts take part in a
 * comparison.
 */
#include "core/version.hpp"

#include <limits>

#include "config/version.hpp"

namespace studvane {
namespace {

// Digits only after one optional plus sign, within 32 bits; anything else reads as 0.
std::uint32_t piece_value(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The check runs after each digit, so "4294967296" reads as 0 rather than wrapping.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::uint32_t> parse_version_components(std::string_view version) {
  std::vector<std::uint32_t> components;
  for (;;) {
    const auto stop = version.find('.');
    // substr with npos takes the rest, so a trailing dot adds a 0: "1.2." gives [1, 2, 0].
    components.push_back(piece_value(version.substr(0, stop)));
    if (stop == std::string_view::npos) break;
    version.remove_prefix(stop + 1);
  }
  return components;
}

int compare_versions(std::string_view running, std::string_view published) {
  const auto c = parse_version_components(running);
  const auto l = parse_version_components(published);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint32_t ci = i < c.size() ? c[i] : 0;
    const std::uint32_t li = i < l.size() ? l[i] : 0;
    // 1 means the published version is newer, -1 means the running one is.
    if (ci < li) return 1;
    if (ci > li) return -1;
  }
  return 0;
}

std::string_view get_current_version() { return config::k_version; }

}  // namespace studvane
