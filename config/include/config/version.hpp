#pragma once

#include <string_view>

namespace studvane::config {

// The one version text: the window configuration, get_current_version and the update check share it.
inline constexpr std::string_view k_version = "1.5.0";
inline constexpr std::string_view k_product_name = "Studvane";

}  // namespace studvane::config
