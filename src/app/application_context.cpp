/*
 * Builds the application context from the compile-time constants under config/. application_config
 * fills in the product fields and one main window. It also sets an asset scope, in which a leading
 * "$APP" or "$RESOURCE" becomes the executable's folder. build_application_context adds the
 * embedded pages and package information, with the version checked by parse_semantic_version. It
 * then adds the permission definitions, the main window's grant resolved against them, and the
 * default icon. A version that does not parse is the only error value it returns.
 */
#include "app/application_context.hpp"

#include <fmt/format.h>

#include <charconv>

#include "app/embedded_assets.hpp"
#include "config/app_config.hpp"
#include "config/permissions.hpp"
#include "platform/platform.hpp"

namespace studvane::app {
namespace {

// "$APP" and "$RESOURCE" are the executable's folder on this platform.
std::filesystem::path scope_path(std::string_view pattern) {
  std::string text(pattern);
  const auto exe = platform::executable_path();
  // When the executable's path is unknown, the folder stays empty and every pattern is kept as
  // written.
  const std::string folder = exe ? exe->parent_path().string() : std::string();
  for (const auto variable : {config::k_app_folder_variable, config::k_resource_folder_variable}) {
    if (text.starts_with(variable) && !folder.empty()) text.replace(0, variable.size(), folder);
  }
  return text;
}

}  // namespace

std::expected<framework::SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  framework::SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  std::string_view rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto end = i < 2 ? rest.find('.') : rest.size();
    const std::string_view number = rest.substr(0, end);
    const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    // The part is rejected if it is empty, has stray characters, overflows uint64 (from_chars
    // reports out of range) or has a leading zero. So "1.02.3" fails, while "0.1.0" passes.
    if (end == std::string_view::npos || number.empty() || error != std::errc() ||
        stop != number.data() + number.size() || (number.size() > 1 && number.front() == '0')) {
      return std::unexpected(fmt::format("invalid semantic version \"{}\"", text));
    }
    // The parse steps past the dot for the next part. After the third part nothing is left.
    rest = i < 2 ? rest.substr(end + 1) : std::string_view();
  }
  return version;
}

framework::AppConfig application_config() {
  framework::AppConfig app;
  app.product_name = config::k_product_name;
  app.version = config::k_version;
  app.identifier = config::k_identifier;

  framework::WindowConfig window;
  window.label = config::k_main_window_label;
  window.start_page = config::k_main_window_start_page;
  window.title = config::k_product_name;
  window.width = config::k_main_window_width;
  window.height = config::k_main_window_height;
  window.min_width = config::k_main_window_min_width;
  window.min_height = config::k_main_window_min_height;
  app.windows.push_back(std::move(window));

  for (const auto pattern : config::k_asset_scope) app.security.asset_scope.push_back(scope_path(pattern));

  return app;
}

std::expected<framework::ApplicationContext, std::string> build_application_context() {
  framework::ApplicationContext context;
  context.config = application_config();
  context.page_files = framework::PageFiles(generated::embedded_pages());

  const auto version = parse_semantic_version(config::k_version);
  if (!version) return std::unexpected(version.error());
  context.package =
      framework::PackageInfo{std::string(config::k_product_name), *version, std::string(config::k_authors),
                             std::string(config::k_description), std::string(config::k_package_name)};

  // The grant is resolved against the definitions built just before it, so this order must be
  // kept.
  context.permission_definitions = framework::permission_definitions(config::k_modules);
  const framework::GrantSpec grants[] = {config::main_window_grant()};
  context.grant = framework::resolve_grant(context.permission_definitions, grants);
  context.default_icon = generated::default_window_icon();
  return context;
}

}  // namespace studvane::app
