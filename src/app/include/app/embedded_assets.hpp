#pragma once

// The page files and the default window icon, generated at build time from dist/ and
// config/icons/icon.ico.

#include "framework/context.hpp"

namespace studvane::generated {

framework::EmbeddedPages embedded_pages();
framework::WindowIcon default_window_icon();

}  // namespace studvane::generated
