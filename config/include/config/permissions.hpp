/*
 * Groups each module's command list with its default set in k_modules, the table the window layer
 * reads. The checks namespace walks that table at compile time, and the static_assert stops the
 * build when a default set names a command its module does not list. main_window_grant copies the
 * fixed window names and set names into a framework::GrantSpec. The core entry lists no commands
 * of its own and only includes other modules' default sets. The opener entry also passes a set
 * name and a list of URL patterns.
 */
#pragma once

// The window layer's modules, their commands and default sets, and the grant of window `main`.
// Every command gets an allow and a deny permission; a default set lists allowing ones only.

#include <span>
#include <string_view>

#include "framework/grant.hpp"

namespace studvane::config {

using framework::ModuleSpec;

namespace modules {

// These are the nine default sets that core:default pulls in. Neither opener:default nor
// dialog:default is among them, which is why the grant names opener:default beside core:default.
inline constexpr std::string_view k_core_includes[] = {
    "path:default",  "event:default",     "window:default", "webview:default", "app:default",
    "image:default", "resources:default", "menu:default",   "tray:default",
};

// Only the five read-only queries below form the default set. hide, show, set_theme and the
// data-store commands still get allow and deny permissions but stay outside it.
inline constexpr std::string_view k_app_commands[] = {
    "version",
    "name",
    "framework_version",
    "identifier",
    "bundle_type",
    "hide",
    "show",
    "default_window_icon",
    "list_data_stores",
    "remove_data_store",
    "set_theme",
    "set_dock_visibility",
};
// The read-only queries.
inline constexpr std::string_view k_app_default[] = {"version", "name", "framework_version", "identifier",
                                                     "bundle_type"};

// For event, image, menu, path, resources, tray and dialog, k_modules passes the same array as
// both the command list and the default set, so each of their commands is in the default.
inline constexpr std::string_view k_event_commands[] = {"listen", "unlisten", "emit", "emit_to"};

inline constexpr std::string_view k_image_commands[] = {"create", "from_bytes", "from_path", "rgba", "size"};

inline constexpr std::string_view k_menu_commands[] = {
    "create",
    "append_items",
    "prepend_items",
    "insert_items",
    "remove_item",
    "remove_item_at",
    "list_items",
    "get_item",
    "show_popup",
    "create_default",
    "set_application_menu",
    "set_window_menu",
    "get_text",
    "set_text",
    "get_enabled",
    "set_enabled",
    "set_accelerator",
    "set_macos_window_menu",
    "set_macos_help_menu",
    "get_checked",
    "set_checked",
    "set_icon",
};

inline constexpr std::string_view k_path_commands[] = {
    "resolve_folder", "resolve", "normalize", "join", "folder_name", "extension", "base_name", "is_absolute",
};

inline constexpr std::string_view k_resources_commands[] = {"close"};

inline constexpr std::string_view k_tray_commands[] = {
    "create",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_folder",
    "set_icon_as_template",
    "set_menu_on_left_click",
};

inline constexpr std::string_view k_webview_commands[] = {
    "list_webviews",
    "get_position",
    "get_size",
    "toggle_devtools_internal",
    "create_webview",
    "create_webview_window",
    "close",
    "show",
    "hide",
    "set_position",
    "set_size",
    "set_focus",
    "set_zoom",
    "print",
    "reparent",
    "set_background_color",
    "set_auto_resize",
    "clear_browsing_data",
};
// Only these four queries make up the webview default set; creating, closing, moving or clearing
// data are listed commands outside it.
inline constexpr std::string_view k_webview_default[] = {"list_webviews", "get_position", "get_size",
                                                         "toggle_devtools_internal"};

// The first 26 entries match k_window_default one for one. A name added to this list stays refused
// until it is also added to k_window_default.
inline constexpr std::string_view k_window_commands[] = {
    // the queries and the internal maximise toggle (granted)
    "list_windows",
    "scale_factor",
    "inner_position",
    "outer_position",
    "inner_size",
    "outer_size",
    "is_fullscreen",
    "is_minimized",
    "is_maximized",
    "is_focused",
    "is_decorated",
    "is_resizable",
    "is_maximizable",
    "is_minimizable",
    "is_closable",
    "is_visible",
    "is_enabled",
    "title",
    "current_monitor",
    "primary_monitor",
    "monitor_from_point",
    "available_monitors",
    "cursor_position",
    "theme",
    "is_always_on_top",
    "toggle_maximize_internal",
    // what acts on a window (refused)
    "center",
    "close",
    "create",
    "destroy",
    "hide",
    "show",
    "maximize",
    "minimize",
    "unmaximize",
    "unminimize",
    "toggle_maximize",
    "request_attention",
    "set_title",
    "set_size",
    "set_position",
    "set_min_size",
    "set_max_size",
    "set_size_limits",
    "set_decorations",
    "set_shadow",
    "set_icon",
    "set_overlay_icon",
    "set_theme",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_progress_bar",
    "set_focus",
    "set_fullscreen",
    "set_simple_fullscreen",
    "set_always_on_top",
    "set_always_on_bottom",
    "set_closable",
    "set_maximizable",
    "set_minimizable",
    "set_resizable",
    "set_focusable",
    "set_enabled",
    "set_content_protected",
    "set_skip_taskbar",
    "set_visible_on_all_workspaces",
    "set_title_bar_style",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_ignore_cursor_events",
    "set_effects",
    "start_dragging",
    "start_resize_dragging",
};
// The queries, and the internal maximise toggle that the framework's own title bar uses.
inline constexpr std::string_view k_window_default[] = {
    "list_windows",       "scale_factor",
    "inner_position",     "outer_position",
    "inner_size",         "outer_size",
    "is_fullscreen",      "is_minimized",
    "is_maximized",       "is_focused",
    "is_decorated",       "is_resizable",
    "is_maximizable",     "is_minimizable",
    "is_closable",        "is_visible",
    "is_enabled",         "title",
    "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors",
    "cursor_position",    "theme",
    "is_always_on_top",   "toggle_maximize_internal",
};

inline constexpr std::string_view k_dialog_commands[] = {"ask", "confirm", "message", "open", "save"};

// open_path is listed but left out of the default set, so only addresses and revealing an item are
// granted by default.
inline constexpr std::string_view k_opener_commands[] = {"open_address", "reveal_item", "open_path"};
inline constexpr std::string_view k_opener_default[] = {"open_address", "reveal_item"};
// These four patterns are passed with the set name "allow-default-urls" in the opener entry of
// k_modules.
inline constexpr std::string_view k_opener_urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace modules

// The twelve modules the build knows. A default set that allows only some commands names them, so a
// command added to a module is refused until a set names it.
inline constexpr ModuleSpec k_modules[] = {
    {"core", {}, {}, modules::k_core_includes, {}, {}},
    {"app", modules::k_app_commands, modules::k_app_default, {}, {}, {}},
    {"event", modules::k_event_commands, modules::k_event_commands, {}, {}, {}},
    {"image", modules::k_image_commands, modules::k_image_commands, {}, {}, {}},
    {"menu", modules::k_menu_commands, modules::k_menu_commands, {}, {}, {}},
    {"path", modules::k_path_commands, modules::k_path_commands, {}, {}, {}},
    {"resources", modules::k_resources_commands, modules::k_resources_commands, {}, {}, {}},
    {"tray", modules::k_tray_commands, modules::k_tray_commands, {}, {}, {}},
    {"webview", modules::k_webview_commands, modules::k_webview_default, {}, {}, {}},
    {"window", modules::k_window_commands, modules::k_window_default, {}, {}, {}},
    {"dialog", modules::k_dialog_commands, modules::k_dialog_commands, {}, {}, {}},
    {"opener", modules::k_opener_commands, modules::k_opener_default, {}, "allow-default-urls", modules::k_opener_urls},
};

namespace checks {

// Tests each default name against every command, a nested scan of defaults times commands, and
// returns false at the first name with no exact match. An empty default set, as in core, passes.
// Example: a misspelt "toggle_devtool_internal" in k_webview_default finds no match and fails.
constexpr bool names_only_commands(const ModuleSpec& spec) {
  for (const auto allowed : spec.default_allows) {
    bool found = false;
    for (const auto command : spec.commands) found = found || command == allowed;
    if (!found) return false;
  }
  return true;
}

// This is constexpr so the static_assert can evaluate it over all twelve entries while compiling;
// it fails on the first entry that breaks the rule.
constexpr bool every_default_names_only_commands() {
  for (const auto& spec : k_modules) {
    if (!names_only_commands(spec)) return false;
  }
  return true;
}

}  // namespace checks

// A name the module does not have would resolve to nothing and shrink the grant without a word.
static_assert(checks::every_default_names_only_commands(), "a default set names a command its module lacks");

// The grant: window `main`, the program's own local page only.
inline constexpr std::string_view k_main_grant_windows[] = {"main"};
// These two sets are the whole grant; window and webview permissions reach it only through core's
// includes.
inline constexpr std::string_view k_main_grant_sets[] = {"core:default", "opener:default"};

// The grant as the window layer takes it.
inline framework::GrantSpec main_window_grant() {
  // Fields not set here keep their defaults; the names are copied in array order into owning
  // strings.
  framework::GrantSpec grant;
  grant.local = true;
  for (const auto window : k_main_grant_windows) grant.windows.emplace_back(window);
  for (const auto set : k_main_grant_sets) grant.permissions.emplace_back(set);
  return grant;
}

}  // namespace studvane::config
