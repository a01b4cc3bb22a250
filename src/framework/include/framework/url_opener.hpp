#pragma once

// The URL-opener extension: opens addresses with the system's default handler within its address
// scope, reveals items in the file manager, and optionally intercepts clicks on outside links.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "framework/extension.hpp"

namespace studvane::framework {

// How the desktop opens things; each does not wait for what it starts. The error is the system's text.
struct Openers {
  std::function<std::expected<void, std::string>(const std::string& address)> open_address;
  std::function<std::expected<void, std::string>(const std::string& folder)> open_folder;
};

class UrlOpener final : public Extension {
 public:
  explicit UrlOpener(bool intercept_link_clicks, Openers openers = {})
      : m_intercept(intercept_link_clicks), m_openers(std::move(openers)) {}

  std::string_view module() const override { return "opener"; }
  std::vector<std::string> init_scripts() const override;
  std::optional<CommandResult> handle(std::string_view command, const Call& call, const ScopeLists* scope) override;

 private:
  bool m_intercept;
  Openers m_openers;
};

std::unique_ptr<Extension> url_opener(bool intercept_link_clicks, Openers openers);

}  // namespace studvane::framework
