/*
 * Builds the command grants and checks calls against them. permission_definitions turns each
 * module spec into named permissions. Each command gets an allow-x and a deny-x, with underscores
 * made hyphens. A module may also get a scope permission holding URL patterns and a "default" set.
 * resolve_grant expands each grant spec's references, default sets included, into allowed and
 * denied tables keyed by the full command name. Each entry carries the spec's windows, webviews,
 * context and an optional scope id. Scope-only permissions go into module-wide lists. At call time
 * check_module_command looks the caller up in these tables. check_open_address and path_in_scope
 * test addresses and paths with wildcard_match, which turns a glob into an RE2 expression.
 */
#include "framework/grant.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "base/files.hpp"

namespace studvane::framework {
namespace {

constexpr std::string_view k_module_prefix = "plugin:";

// "open_address" becomes "open-address", the form used in permission names.
std::string hyphenated(std::string_view command) {
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// Labels are matched without separator rules, so a "*" pattern admits any label.
bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return wildcard_match(pattern, label, false); });
}

bool admits(const GrantEntry& entry, const Caller& caller) {
  // Only the program's own page is a local caller; no entry names a remote address.
  if (entry.context != ExecutionContext::local || !caller.local) return false;
  // Either label matching is enough, so a window pattern admits every webview in that window.
  return any_match(entry.webviews, caller.webview_label) || any_match(entry.windows, caller.window_label);
}

// The first admitting entry wins; found then points into the table and stays valid while the grant
// lives.
bool table_admits(const std::map<std::string, std::vector<GrantEntry>>& table, std::string_view name,
                  const Caller& caller, const GrantEntry** found) {
  const auto it = table.find(std::string(name));
  if (it == table.end()) return false;
  for (const auto& entry : it->second) {
    if (admits(entry, caller)) {
      if (found != nullptr) *found = &entry;
      return true;
    }
  }
  return false;
}

// One resolver is made per grant spec, all writing into the same result. Because m_seen belongs to
// one resolver, a permission named twice in a spec is added once, while another spec adds its own
// entries for its own windows.
class GrantResolver {
 public:
  GrantResolver(const PermissionDefinitions& definitions, const GrantSpec& grant, ResolvedGrant& out)
      : m_definitions(definitions), m_grant(grant), m_out(out) {}

  // "opener:default" looks up permission "default" in module opener; a name with no colon is
  // looked up in from_module. A reference to an unknown module is skipped without any error.
  void add_reference(std::string_view reference, std::string_view from_module) {
    std::string_view module = from_module;
    std::string_view name = reference;
    if (const auto colon = reference.find(':'); colon != std::string_view::npos) {
      module = reference.substr(0, colon);
      name = reference.substr(colon + 1);
    }
    const auto it = m_definitions.modules.find(std::string(module));
    if (it == m_definitions.modules.end()) return;
    const ModuleDefinition& definition = it->second;
    if (const auto permission = definition.permissions.find(std::string(name));
        permission != definition.permissions.end()) {
      add_permission(definition.module, permission->second);
    } else if (name == "default" && definition.default_set) {
      for (const auto& member : definition.default_set->members) add_reference(member, definition.module);
    }
  }

 private:
  GrantEntry entry(std::optional<std::size_t> scope_id) const {
    return GrantEntry{m_grant.local ? ExecutionContext::local : ExecutionContext::remote, m_grant.windows,
                      m_grant.webviews, scope_id};
  }

  void add_permission(const std::string& module, const Permission& permission) {
    // The key is "module:identifier", so the same identifier in two modules counts twice.
    if (!m_seen.insert(module + ":" + permission.identifier).second) return;
    const bool has_commands = !permission.allow.empty() || !permission.deny.empty();
    const bool has_scope = permission.scope_allow.has_value() || permission.scope_deny.has_value();
    ScopeLists scope;
    if (permission.scope_allow) scope.allow = *permission.scope_allow;
    if (permission.scope_deny) scope.deny = *permission.scope_deny;
    // A permission with a scope but no commands joins the module-wide lists, which are given to
    // the module's extension for every command.
    if (!has_commands) {
      if (has_scope) {
        auto& lists = m_out.module_scopes[module];
        lists.allow.insert(lists.allow.end(), scope.allow.begin(), scope.allow.end());
        lists.deny.insert(lists.deny.end(), scope.deny.begin(), scope.deny.end());
      }
      return;
    }
    std::optional<std::size_t> scope_id;
    if (has_scope) {
      // The id is the number of scopes already stored, so ids run 0, 1, 2 in the order permissions
      // are added, across all grant specs.
      scope_id = m_out.command_scopes.size();
      m_out.command_scopes.emplace(*scope_id, std::move(scope));
    }
    for (const auto& command : permission.allow) {
      // Every command listed gets one entry per permission added, so one name can hold several
      // entries from different specs.
      m_out.allowed[module_command_name(module, command)].push_back(entry(scope_id));
    }
    for (const auto& command : permission.deny) {
      m_out.denied[module_command_name(module, command)].push_back(entry(scope_id));
    }
  }

  const PermissionDefinitions& m_definitions;
  const GrantSpec& m_grant;
  ResolvedGrant& m_out;
  std::set<std::string> m_seen;
};

}  // namespace

// ("opener", "open_address") gives "plugin:opener|open_address".
std::string module_command_name(std::string_view module, std::string_view command) {
  return fmt::format("{}{}|{}", k_module_prefix, module, command);
}

// The parts are views into name and live only as long as its storage. The split is at the first
// bar: "plugin:a|b|c" gives module "a" and command "b|c", and "foo" gives nullopt.
std::optional<ModuleCommand> parse_module_command(std::string_view name) {
  if (!name.starts_with(k_module_prefix)) return std::nullopt;
  const std::string_view rest = name.substr(k_module_prefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return ModuleCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string allow_permission(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_permission(std::string_view command) { return "deny-" + hyphenated(command); }

PermissionDefinitions permission_definitions(std::span<const ModuleSpec> modules) {
  PermissionDefinitions definitions;
  for (const auto& spec : modules) {
    ModuleDefinition module{std::string(spec.module), std::nullopt, {}};
    for (const auto command : spec.commands) {
      // Each command gets a pair: allow-x lists it as allowed, deny-x lists it as denied, and
      // neither carries a scope.
      Permission allow{allow_permission(command), "", {std::string(command)}, {}, std::nullopt, std::nullopt};
      Permission deny{deny_permission(command), "", {}, {std::string(command)}, std::nullopt, std::nullopt};
      module.permissions.emplace(allow.identifier, std::move(allow));
      module.permissions.emplace(deny.identifier, std::move(deny));
    }
    // The set is kept only when it has members; with none, a "default" reference resolves to
    // nothing.
    PermissionSet set{"default", "", {}};
    for (const auto command : spec.default_allows) set.members.push_back(allow_permission(command));
    for (const auto include : spec.default_includes) set.members.emplace_back(include);
    if (!spec.scope_permission.empty()) {
      std::vector<ScopeEntry> urls;
      // Each URL is stored as {"url": ...}, the form check_open_address reads.
      for (const auto url : spec.scope_allow_urls) urls.push_back(Json{{"url", std::string(url)}});
      Permission scope{std::string(spec.scope_permission), "", {}, {}, std::move(urls), std::nullopt};
      set.members.push_back(scope.identifier);
      module.permissions.emplace(scope.identifier, std::move(scope));
    }
    if (!set.members.empty()) module.default_set = std::move(set);
    definitions.modules.emplace(module.module, std::move(module));
  }
  return definitions;
}

ResolvedGrant resolve_grant(const PermissionDefinitions& definitions, std::span<const GrantSpec> grants) {
  ResolvedGrant resolved;
  for (const auto& grant : grants) {
    GrantResolver resolver(definitions, grant, resolved);
    // Top-level references start with no module context, so a bare name finds only a module named
    // "".
    for (const auto& reference : grant.permissions) resolver.add_reference(reference, "");
  }
  return resolved;
}

std::expected<const GrantEntry*, std::string> check_module_command(const ResolvedGrant& grant, std::string_view name,
                                                                   const Caller& caller) {
  const GrantEntry* found = nullptr;
  // Deny is checked first: any denying entry that admits this caller refuses the call, whatever
  // allows exist. A name in neither table is refused too.
  if (!table_admits(grant.denied, name, caller, nullptr) && table_admits(grant.allowed, name, caller, &found)) {
    return found;
  }
  return std::unexpected(fmt::format("Command {} not allowed by ACL", name));
}

std::expected<void, std::string> check_open_address(const ScopeLists* scope, std::string_view address,
                                                    std::optional<std::string_view> with_program) {
  const auto pattern_matches = [&](const ScopeEntry& entry) {
    const auto url = entry.find("url");
    return url != entry.end() && url->is_string() && wildcard_match(url->get<std::string>(), address, false);
  };
  const auto refused = [&] { return std::unexpected(fmt::format("Not allowed to open url {}", address)); };
  if (scope == nullptr) return refused();
  if (std::any_of(scope->deny.begin(), scope->deny.end(), pattern_matches)) return refused();
  for (const auto& entry : scope->allow) {
    if (!pattern_matches(entry)) continue;
    // An entry without a program admits only the system's default handler.
    const auto program = entry.find("app");
    if (!with_program) return {};
    if (program != entry.end() && program->is_string() && program->get<std::string>() == *with_program) return {};
  }
  return refused();
}

bool wildcard_match(std::string_view pattern, std::string_view text, bool literal_separator) {
  std::string expression = "(?s)";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      if (literal_separator && i + 1 < pattern.size() && pattern[i + 1] == '*') {
        expression += ".*";
        ++i;
      } else {
        expression += literal_separator ? "[^/]*" : ".*";
      }
    } else if (c == '?') {
      expression += literal_separator ? "[^/]" : ".";
    } else {
      expression += RE2::QuoteMeta(re2::StringPiece(&pattern[i], 1));
    }
  }
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  const RE2 compiled(expression, options);
  return compiled.ok() && RE2::FullMatch(re2::StringPiece(text.data(), text.size()), compiled);
}

// Separator rules apply here, so "*" stays within one path part and only "**" crosses slashes.
bool path_in_scope(std::span<const std::filesystem::path> scope, std::string_view path) {
  return std::any_of(scope.begin(), scope.end(), [&](const std::filesystem::path& pattern) {
    return wildcard_match(files::utf8_of(pattern), path, true);
  });
}

}  // namespace studvane::framework
