#pragma once

// What an extension adds to the window layer: scripts for the page and the commands of its module.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/call.hpp"
#include "framework/grant.hpp"

namespace studvane::framework {

class Extension {
 public:
  virtual ~Extension() = default;
  // The module name under which its commands are called ("plugin:<module>|<command>").
  virtual std::string_view module() const = 0;
  // Scripts injected into the page at document start.
  virtual std::vector<std::string> init_scripts() const { return {}; }
  // Carries out one of its commands, already allowed by the grant; nullopt when it has none of
  // that name. `scope` is the module's scope in the resolved grant, or null.
  virtual std::optional<CommandResult> handle(std::string_view command, const Call& call, const ScopeLists* scope) = 0;
};

}  // namespace studvane::framework
