#pragma once

// The application's fixed configuration: identity, its one window, where the page comes from,
// the web view's security settings and the packaging icons. Read once when the context is built.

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

// Development server and the page build's output folder, relative to this folder.
inline constexpr std::string_view k_dev_url = "http://localhost:1420/";
inline constexpr std::string_view k_frontend_dist = "../dist";

// Local-file scheme scope, in order: the application's folder, its resource folder, every path.
inline constexpr std::string_view k_app_folder_variable = "$APP";
inline constexpr std::string_view k_resource_folder_variable = "$RESOURCE";
inline constexpr std::string_view k_asset_scope[] = {"$APP/**", "$RESOURCE/**", "**"};

// Inputs of the packaging step; the program does not read them.
inline constexpr std::string_view k_bundle_icons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

}  // namespace studvane::config
