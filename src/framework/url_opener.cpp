/*
 * Carries out the opener module's two commands. When interception is on, it also supplies a page
 * script that sends outside link clicks to open_address through the same message bridge.
 * open_address checks the address against the module scope before handing it to the injected
 * Openers; reveal_item opens the folder that holds the item. Any other command name yields
 * nullopt, as the Extension contract asks.
 */
#include "framework/url_opener.hpp"

#include "base/files.hpp"
#include "base/openable.hpp"

namespace studvane::framework {
namespace {

// Primary-button clicks on outside http(s)/mailto/tel links meant for a new window (or any link
// with Ctrl or Shift held) go to the opener instead of the web view.
constexpr std::string_view k_link_click_script = R"js((function () {
  function outsideLink(event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return null;
    var path = event.composedPath ? event.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && (node.tagName === "A" || node.tagName === "AREA") && node.href) { link = node; break; }
    }
    if (!link) return null;
    var newWindow = link.target === "_blank" || event.ctrlKey || event.shiftKey;
    if (!newWindow) return null;
    var url;
    try { url = new URL(link.href, window.location.href); } catch (e) { return null; }
    // Custom schemes have an opaque origin, so compare scheme and host.
    if (url.protocol === window.location.protocol && url.host === window.location.host) return null;
    if (OPENABLE_PROTOCOLS.indexOf(url.protocol) < 0) return null;
    return url.href;
  }
  window.addEventListener("click", function (event) {
    var address = outsideLink(event);
    if (address === null) return;
    event.preventDefault();
    var bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.studvane;
    if (bridge) {
      bridge.postMessage({ cmd: "plugin:opener|open_address", args: { url: address } }).catch(function (error) {
        console.error(error && error.message ? error.message : error);
      });
    }
  });
})();)js";

// The openable schemes as the script's list of URL protocols: ["http:", "https:", ...].
std::string openable_protocols() {
  // Each scheme gets the colon that URL.protocol includes; for example, "http" and "https" become
  // ["http:","https:"].
  Json protocols = Json::array();
  for (const auto scheme : k_openable_schemes) protocols.push_back(std::string(scheme) + ":");
  return json_text(protocols);
}

}  // namespace

// The marker occurs exactly once in the script, in its indexOf test. It is replaced with a JSON
// array, which is also a valid JavaScript array literal.
std::vector<std::string> UrlOpener::init_scripts() const {
  if (!m_intercept) return {};
  std::string script(k_link_click_script);
  constexpr std::string_view marker = "OPENABLE_PROTOCOLS";
  script.replace(script.find(marker), marker.size(), openable_protocols());
  return {std::move(script)};
}

// The scope check comes before the opener, so a refused address never reaches the desktop. A
// non-null "with" is passed as a program, which check_open_address refuses. Argument errors, scope
// refusals and the opener's own error text all come back as the command's error; success answers
// JSON null.
std::optional<CommandResult> UrlOpener::handle(std::string_view command, const Call& call, const ScopeLists* scope) {
  const CommandArgs args(call);
  if (command == "open_address") {
    const auto url = args.text("url");
    if (!url) return std::unexpected(url.error());
    const auto with = args.text_or_null("with");
    if (!with) return std::unexpected(with.error());
    const std::optional<std::string_view> program = *with ? std::optional<std::string_view>(**with) : std::nullopt;
    if (const auto allowed = check_open_address(scope, *url, program); !allowed) {
      return std::unexpected(allowed.error());
    }
    const auto opened = m_openers.open_address(*url);
    if (!opened) return std::unexpected(opened.error());
    return Json(nullptr);
  }
  if (command == "reveal_item") {
    const auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    // The file manager is opened on the item's folder.
    const auto folder = files::path_from_utf8(*path).parent_path();
    const auto opened = m_openers.open_folder(folder.empty() ? *path : files::utf8_of(folder));
    if (!opened) return std::unexpected(opened.error());
    return Json(nullptr);
  }
  return std::nullopt;
}

// Moves the openers into the extension, which keeps and calls them for the life of the extension.
std::unique_ptr<Extension> url_opener(bool intercept_link_clicks, Openers openers) {
  return std::make_unique<UrlOpener>(intercept_link_clicks, std::move(openers));
}

}  // namespace studvane::framework
