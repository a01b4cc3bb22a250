#pragma once

// The application context: everything the window layer is given once at start-up and keeps for
// the program's life (configuration, package information, permissions, page files, window icon).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/grant.hpp"
#include "framework/page_files.hpp"

namespace studvane::framework {

// A window's settings, each applied to the window or its web view; the defaults are the window layer's.
struct WindowConfig {
  std::string label = "main";
  std::string start_page = "index.html";  // a path into the page files
  std::string title = "Studvane window";
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool create = true;
  bool resizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool incognito = false;
  bool javascript_disabled = false;
  std::optional<std::string> user_agent;
  std::optional<std::string> background_color;
  std::optional<bool> devtools;
};

struct SecurityConfig {
  // Wildcard path patterns of the local-file scheme, in order.
  std::vector<std::filesystem::path> asset_scope;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ApplicationContext {
  AppConfig config;
  PageFiles page_files;
  PackageInfo package;
  PermissionDefinitions permission_definitions;
  ResolvedGrant grant;
  WindowIcon default_icon;
};

}  // namespace studvane::framework
