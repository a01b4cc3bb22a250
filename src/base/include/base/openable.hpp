#pragma once

#include <string_view>

namespace studvane {

// The address schemes the desktop's default handler is asked to open, from the page's commands
// and from its link clicks alike: web pages, mail and telephone.
inline constexpr std::string_view k_openable_schemes[] = {"http", "https", "mailto", "tel"};

}  // namespace studvane
