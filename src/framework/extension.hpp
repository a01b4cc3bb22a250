#pragma once

// What an extension adds to the window layer: scripts for the page and the commands of its module.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "framework/grant.hpp"

namespace studvane::framework {

// The program's command handler: answers the call and returns true, or returns false and leaves
// the call untouched. The default handler handles nothing.
using CommandHandler = std::function<bool(CommandCall&)>;

class Extension {
 public:
  virtual ~Extension() = default;
  // The module name under which its commands are called ("plugin:<module>|<command>").
  virtual std::string_view module() const = 0;
  // Scripts injected into the page at document start.
  virtual std::vector<std::string> init_scripts() const { return {}; }
  // Carries out one of its commands, already allowed by the grant; nullopt when it has none of
  // that name. `scope` is the module's scope in the resolved grant, or null.
  virtual std::optional<Outcome> handle(std::string_view command, const CommandCall& call, const ScopeLists* scope) = 0;
};

}  // namespace studvane::framework
