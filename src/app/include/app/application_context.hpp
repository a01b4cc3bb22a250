#pragma once

#include <expected>
#include <string>

#include "framework/context.hpp"

namespace studvane::app {

// The application's configuration record, from the constants under config/.
framework::AppConfig application_config();

// "MAJOR.MINOR.PATCH" with decimal numbers and no leading zeros.
std::expected<framework::SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// The whole application context: configuration, page files, package information, permissions
// and the default window icon, in that order.
std::expected<framework::ApplicationContext, std::string> build_application_context();

}  // namespace studvane::app
