#pragma once

// The application's fixed configuration: identity, its one window and the local files its page may
// load. Read once when the context is built.

#include <string_view>

#include "config/version.hpp"

namespace studvane::config {

inline constexpr std::string_view k_identifier = "com.tesq.studvane-boot";

// Package information.
inline constexpr std::string_view k_package_name = "studvane";
inline constexpr std::string_view k_authors = "Tesq";
inline constexpr std::string_view k_description = k_product_name;

// The one window.
inline constexpr std::string_view k_main_window_label = "main";
inline constexpr std::string_view k_main_window_start_page = "index.html";
inline constexpr double k_main_window_width = 1000;
inline constexpr double k_main_window_height = 1000;
inline constexpr double k_main_window_min_width = 500;
inline constexpr double k_main_window_min_height = 500;

// Local-file scheme scope, in order: the application's folder, its resource folder, every path.
inline constexpr std::string_view k_app_folder_variable = "$APP";
inline constexpr std::string_view k_resource_folder_variable = "$RESOURCE";
inline constexpr std::string_view k_asset_scope[] = {"$APP/**", "$RESOURCE/**", "**"};

}  // namespace studvane::config
