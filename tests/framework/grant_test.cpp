/*
 * Pins the resolved grant of window `main` and the permission definitions built from the
 * configured modules, then exercises the checks built on them. check_module_command decides module
 * commands by window label and local origin, check_open_address applies the opener's address
 * scope, and wildcard_match, path_in_scope and parse_module_command cover patterns and names. The
 * resolved tables hold allow entries only, one per command, for main's local page with no webview
 * list or scope id; the opener's four address patterns are the only scope. Decisions come back as
 * an empty success or the refusal text.
 */
#include "framework/grant.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "config/permissions.hpp"
#include "configured_grant.hpp"

namespace studvane::framework {
namespace {

namespace fs = std::filesystem;

class Grant : public ::testing::Test {
 protected:
  // Both come from one build shared by every test in this file.
  static const ResolvedGrant& grant() { return configured_grant().grant; }
  static const PermissionDefinitions& definitions() { return configured_grant().definitions; }

  // Window and webview both carry the window label; success is shown as "allowed" so cases compare
  // as plain text.
  static std::string decide(std::string_view name, std::string_view window = "main", bool local = true) {
    const auto decision = check_module_command(grant(), name, Caller{window, window, local});
    return decision ? "allowed" : decision.error();
  }
};

TEST_F(Grant, ResolvedTablesHave88KeysOfOneLocalMainEntry) {
  // 88 allowed commands, each resolved to a single entry.
  EXPECT_EQ(grant().allowed.size(), 88u);
  for (const auto& [key, entries] : grant().allowed) {
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_EQ(entries[0].context, ExecutionContext::local) << key;
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(entries[0].webviews.empty()) << key;
    EXPECT_FALSE(entries[0].scope_id.has_value()) << key;
  }
  // No deny entries and no per-command scopes survive resolution.
  EXPECT_TRUE(grant().denied.empty());
  EXPECT_TRUE(grant().command_scopes.empty());
  // The program's own plain commands are not governed by this grant, matching plain names reaching
  // the handler in the bridge tests.
  EXPECT_FALSE(grant().governs_own_commands);
  ASSERT_EQ(grant().module_scopes.size(), 1u);
  const auto& opener = grant().module_scopes.at("opener");
  EXPECT_TRUE(opener.deny.empty());
  ASSERT_EQ(opener.allow.size(), 4u);
  const char* patterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  // The patterns are checked in the order the configuration lists them.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(opener.allow[i], (Json{{"url", patterns[i]}}));
}

TEST_F(Grant, TwelveModulesWithTheirPermissionsAndDefaultSets) {
  struct Expected {
    const char* module;
    std::size_t permissions;
    std::size_t default_members;
  };
  const Expected modules[] = {
      {"core", 0, 9},     {"app", 24, 5},      {"event", 8, 4},     {"image", 10, 5},
      {"menu", 44, 22},   {"path", 16, 8},     {"resources", 2, 1}, {"tray", 22, 11},
      {"webview", 36, 4}, {"window", 152, 26}, {"dialog", 10, 5},   {"opener", 7, 3},
  };
  ASSERT_EQ(definitions().modules.size(), 12u);
  for (const auto& expected : modules) {
    SCOPED_TRACE(expected.module);
    const auto& module = definitions().modules.at(expected.module);
    EXPECT_EQ(module.permissions.size(), expected.permissions);
    ASSERT_TRUE(module.default_set.has_value());
    EXPECT_EQ(module.default_set->members.size(), expected.default_members);
    EXPECT_EQ(module.default_set->description, "");
    for (const auto& [id, permission] : module.permissions) {
      // Pairing rule: one command allowed or one denied, except the opener's address scope.
      if (id == "allow-default-urls") {
        EXPECT_TRUE(permission.allow.empty() && permission.deny.empty());
        continue;
      }
      EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u) << id;
      // The prefix decides the side: an allow- permission allows its one command, any other denies
      // it.
      EXPECT_EQ(id.starts_with("allow-"), permission.allow.size() == 1) << id;
      EXPECT_FALSE(permission.scope_allow || permission.scope_deny) << id;
    }
    for (const auto& member : module.default_set->members) {
      // Default sets hold only allow- permissions or other modules' default sets, never a deny.
      EXPECT_TRUE(member.starts_with("allow-") || member.ends_with(":default")) << member;
    }
  }
}

TEST_F(Grant, DecisionsForWindowMain) {
  const std::pair<const char*, const char*> cases[] = {
      {"plugin:event|listen", "allowed"},
      {"plugin:event|unlisten", "allowed"},
      {"plugin:event|emit", "allowed"},
      {"plugin:app|version", "allowed"},
      {"plugin:app|hide", "Command plugin:app|hide not allowed by ACL"},
      {"plugin:app|default_window_icon", "Command plugin:app|default_window_icon not allowed by ACL"},
      {"plugin:window|is_focused", "allowed"},
      {"plugin:window|toggle_maximize_internal", "allowed"},
      {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|create", "Command plugin:window|create not allowed by ACL"},
      {"plugin:window|minimize", "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:webview|get_size", "allowed"},
      {"plugin:webview|print", "Command plugin:webview|print not allowed by ACL"},
      {"plugin:opener|open_address", "allowed"},
      {"plugin:opener|reveal_item", "allowed"},
      {"plugin:opener|open_path", "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:menu|set_icon", "allowed"},
      {"plugin:tray|create", "allowed"},
      {"plugin:resources|close", "allowed"},
      {"plugin:nothing|listen", "Command plugin:nothing|listen not allowed by ACL"},
      {"plugin:event|Listen", "Command plugin:event|Listen not allowed by ACL"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(decide(name), expected) << name;
}

TEST_F(Grant, EveryWindowActionAndEveryDialogCommandIsRefused) {
  // Window actions are the window commands missing from the window default set.
  std::vector<std::string_view> window_actions;
  for (const auto command : config::modules::k_window_commands) {
    if (std::ranges::find(config::modules::k_window_default, command) == std::end(config::modules::k_window_default)) {
      window_actions.push_back(command);
    }
  }
  // Pins the count so a change to either list shows up here.
  EXPECT_EQ(window_actions.size(), 50u);
  for (const auto command : window_actions) {
    const auto name = module_command_name("window", command);
    EXPECT_EQ(decide(name), fmt::format("Command {} not allowed by ACL", name));
  }
  for (const auto command : config::modules::k_dialog_commands) {
    const auto name = module_command_name("dialog", command);
    // No dialog command is granted at all.
    EXPECT_EQ(decide(name), fmt::format("Command {} not allowed by ACL", name));
  }
}

TEST_F(Grant, OnlyTheLocalPageOfWindowMainIsAdmitted) {
  for (const auto* name : {"plugin:event|listen", "plugin:event|unlisten"}) {
    const std::string refused = fmt::format("Command {} not allowed by ACL", name);
    EXPECT_EQ(decide(name, "main", true), "allowed");
    // Labels match exactly: neither a different case nor a longer name with the same start is
    // admitted.
    EXPECT_EQ(decide(name, "Main", true), refused);
    EXPECT_EQ(decide(name, "main2", true), refused);
    EXPECT_EQ(decide(name, "other", true), refused);
    // main's page from a non-local origin is refused too.
    EXPECT_EQ(decide(name, "main", false), refused);
  }
}

TEST_F(Grant, AddressScopeOfTheUrlOpener) {
  const ScopeLists* scope = &grant().module_scopes.at("opener");
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/a/b?c=d", true},
      {"http://127.0.0.1:8080/", true},
      {"mailto:someone@example.org", true},
      {"tel:+441234", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"ftp://example.org/file", false},
      {"HTTPS://example.org/", false},
      {"javascript:alert(1)", false},
      {" https://example.org/", false},
      {"", false},
  };
  for (const auto& [address, admitted] : cases) {
    const auto decision = check_open_address(scope, address, std::nullopt);
    EXPECT_EQ(decision.has_value(), admitted) << address;
    if (!admitted) {
      EXPECT_EQ(decision.error(), fmt::format("Not allowed to open url {}", address));
    }
  }
  // No entry names a program, so an address is never opened with one.
  EXPECT_EQ(check_open_address(scope, "https://example.org/", "firefox").error(),
            "Not allowed to open url https://example.org/");
  // Without any scope, even an address that would otherwise match is refused.
  EXPECT_FALSE(check_open_address(nullptr, "https://example.org/", std::nullopt));
}

TEST(Wildcard, PathAndAddressPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool literal_separator;
    bool matches;
  };
  // With literal_separator true, * stops at '/', ** crosses it, ? takes one character, and '.' is
  // literal; with it false, * crosses '/' as in the address row.
  const Case cases[] = {
      {"**", "/home/user/Collections/A/preview.png", true, true},
      {"**", "", true, true},
      {"/opt/app/**", "/opt/app/a/b.png", true, true},
      {"/opt/app/**", "/opt/other/b.png", true, false},
      {"/opt/app/*", "/opt/app/a/b.png", true, false},
      {"/opt/app/*", "/opt/app/b.png", true, true},
      {"/opt/a?p/x", "/opt/app/x", true, true},
      {"/opt/a.p/x", "/opt/app/x", true, false},
      {"https://*", "https://a/b/c", false, true},
      {"main", "main", false, true},
      {"main", "Main", false, false},
      {"main", "mainx", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text, c.literal_separator), c.matches) << c.pattern << " " << c.text;
  }
}

// The scope's patterns are paths, the requested path UTF-8 text: a pattern is matched as its UTF-8
// text whatever the system's own code page.
TEST(AssetScope, PatternsAreMatchedAsUtf8) {
  // The patterns are built from u8 literals so their UTF-8 text is known whatever the system's
  // code page.
  const fs::path scope[] = {fs::path(u8"/home/J\u00fcrgen/\u65e5\u672c/*.png"), fs::path(u8"/opt/**")};
  const std::pair<const char*, bool> cases[] = {
      {"/home/J\u00fcrgen/\u65e5\u672c/preview.png", true},
      {"/home/J\u00fcrgen/\u65e5\u672c/A/preview.png", false},
      {"/home/Jurgen/\u65e5\u672c/preview.png", false},
      {"/opt/Studvane/Collections/A/preview.png", true},
  };
  for (const auto& [path, admitted] : cases) EXPECT_EQ(path_in_scope(scope, path), admitted) << path;
  // An empty scope admits nothing.
  EXPECT_FALSE(path_in_scope({}, "/opt/a.png"));
}

TEST(ModuleName, OnlyThePrefixedFormIsAModuleCommand) {
  const auto parsed = parse_module_command("plugin:event|listen");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->module, "event");
  EXPECT_EQ(parsed->command, "listen");
  EXPECT_FALSE(parse_module_command("get_current_version"));
  // Both the bar and the lower-case "plugin:" prefix are required; otherwise the name is the
  // program's own.
  EXPECT_FALSE(parse_module_command("plugin:event"));
  EXPECT_FALSE(parse_module_command("Plugin:event|listen"));
}

}  // namespace
}  // namespace studvane::framework
