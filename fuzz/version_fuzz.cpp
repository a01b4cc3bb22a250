// Any two version texts: one component per piece, and the comparison is an order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/version.hpp"
#include "fuzz_support.hpp"

using namespace studvane;
using namespace studvane::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two texts, cut at the first NUL.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\0');
  const std::string_view a = input.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? std::string_view("1.5.0") : input.substr(cut + 1);

  const auto components = parse_version_components(a);
  check(components.size() == static_cast<std::size_t>(std::count(a.begin(), a.end(), '.')) + 1,
        "one component per piece");
  const int ab = compare_versions(a, b);
  const int ba = compare_versions(b, a);
  check(ab >= -1 && ab <= 1, "the comparison is 1, 0 or -1");
  check(ab == -ba, "the comparison is antisymmetric");
  check(compare_versions(a, a) == 0, "a version equals itself");
  // Only the first three components count.
  std::string longer(a);
  longer += ".7";
  if (components.size() >= 3) check(compare_versions(a, longer) == 0, "a fourth component is ignored");
  return 0;
}
