#pragma once

// Permissions of the window layer's module commands: the definitions of each module, the grant
// resolved from them, and the tests that the command bridge and the URL opener ask.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace studvane::framework {

// What the build says of one module: its commands, its default set, its address scope.
struct ModuleSpec {
  std::string_view module;
  std::span<const std::string_view> commands;
  // Commands whose allow permission is in the default set.
  std::span<const std::string_view> default_allows;
  // Other modules' default sets that this default set takes in (the core module's).
  std::span<const std::string_view> default_includes;
  // A permission that only carries an address scope, part of the default set when named.
  std::string_view scope_permission;
  std::span<const std::string_view> scope_allow_urls;
};

// A scope entry: an object of the module's own members (the URL opener's holds "url").
using ScopeEntry = Json;

struct Permission {
  std::string identifier;
  std::string description;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<std::vector<ScopeEntry>> scope_allow;
  std::optional<std::vector<ScopeEntry>> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // "permission" for the module's own, "module:name" for another module's permission or set.
  std::vector<std::string> members;
};

struct ModuleDefinition {
  std::string module;
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
};

struct PermissionDefinitions {
  std::map<std::string, ModuleDefinition> modules;
};

// What a grant names: the windows, the web views, where the page must come from, and the
// permissions and sets ("module:name").
struct GrantSpec {
  bool local = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;
};

enum class ExecutionContext { local, remote };

struct GrantEntry {
  ExecutionContext context = ExecutionContext::local;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::size_t> scope_id;
};

struct ScopeLists {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct ResolvedGrant {
  std::map<std::string, std::vector<GrantEntry>> allowed;
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<std::size_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> module_scopes;
  // The program's own commands are not governed by the grant.
  bool governs_own_commands = false;
};

// The bridge's name of a module command: "plugin:<module>|<command>".
std::string module_command_name(std::string_view module, std::string_view command);

struct ModuleCommand {
  std::string_view module;
  std::string_view command;
};
// The module and command of a name in the module form; nullopt for any other name.
std::optional<ModuleCommand> parse_module_command(std::string_view name);

// The permission identifiers of one command.
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// Builds every module's record: an allow and a deny permission per command, the default set.
PermissionDefinitions permission_definitions(std::span<const ModuleSpec> modules);

ResolvedGrant resolve_grant(const PermissionDefinitions& definitions, std::span<const GrantSpec> grants);

struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;
};

// Allowed: the grant entry that admits the caller. Refused: "Command {} not allowed by ACL".
std::expected<const GrantEntry*, std::string> check_module_command(const ResolvedGrant& grant, std::string_view name,
                                                                   const Caller& caller);

// The URL opener's address test against its module scope. `with_program` names a program to open
// the address with; no entry of ours names one, so such a request is refused.
std::expected<void, std::string> check_open_address(const ScopeLists* scope, std::string_view address,
                                                    std::optional<std::string_view> with_program);

// Wildcard match over the whole text: "*" is any run of characters and "?" one. With
// `literal_separator`, "*" and "?" stay within one path segment and "**" crosses "/".
bool wildcard_match(std::string_view pattern, std::string_view text, bool literal_separator);

// The local-file scheme's scope test: one of the wildcard path patterns admits the path.
bool path_in_scope(std::span<const std::filesystem::path> scope, std::string_view path);

}  // namespace studvane::framework
