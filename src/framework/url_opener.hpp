#pragma once

// The URL-opener extension: opens addresses with the system's default handler within its address
// scope, reveals items in the file manager, and optionally intercepts clicks on outside links.

#include <memory>

#include "framework/extension.hpp"

namespace studvane::framework {

class UrlOpener final : public Extension {
 public:
  explicit UrlOpener(bool intercept_link_clicks) : m_intercept(intercept_link_clicks) {}

  std::string_view module() const override { return "opener"; }
  std::vector<std::string> init_scripts() const override;
  std::optional<Outcome> handle(std::string_view command, const CommandCall& call, const ScopeLists* scope) override;

 private:
  bool m_intercept;
};

std::unique_ptr<Extension> url_opener(bool intercept_link_clicks);

}  // namespace studvane::framework
