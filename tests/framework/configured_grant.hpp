#pragma once

// The permission definitions and the resolved grant of window `main`, built from the configuration
// as the application context builds them.

#include "config/permissions.hpp"
#include "framework/grant.hpp"

namespace studvane::framework {

struct ConfiguredGrant {
  PermissionDefinitions definitions;
  ResolvedGrant grant;
};

inline const ConfiguredGrant& configured_grant() {
  static const ConfiguredGrant built = [] {
    ConfiguredGrant configured;
    configured.definitions = permission_definitions(config::k_modules);
    const GrantSpec grants[] = {config::main_window_grant()};
    configured.grant = resolve_grant(configured.definitions, grants);
    return configured;
  }();
  return built;
}

}  // namespace studvane::framework
