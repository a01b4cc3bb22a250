#pragma once

// What the fuzz targets share: a throw-away home and working folder, a registry and a launcher
// that touch nothing, and settings whose addresses lead nowhere.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "platform/platform.hpp"
#include "platform/registry.hpp"

namespace studvane::fuzzing {

namespace fs = std::filesystem;

// Stops the run with a message when a property of the unit does not hold.
[[noreturn]] void property_failed(std::string_view what);
inline void check(bool holds, std::string_view what) {
  if (!holds) property_failed(what);
}

// A fresh folder made once per process: HOME, XDG_CONFIG_HOME and TMPDIR point into it and the
// current folder is it, so that no real folder of the machine is read or written.
const fs::path& sandbox();

void write_bytes(const fs::path& path, std::string_view bytes);

class MapRegistry final : public platform::Registry {
 public:
  void set(std::string key, std::string name, platform::RegistryValue value);
  void clear() { m_values.clear(); }
  std::optional<platform::RegistryValue> read_local_machine(std::string_view key,
                                                            std::string_view value_name) const override;

 private:
  std::map<std::pair<std::string, std::string>, platform::RegistryValue, std::less<>> m_values;
};

// A registry string value as UTF-16LE with its terminating NUL (ASCII text only).
platform::RegistryValue ascii_registry_text(std::string_view text);

// Counts what it is asked to open and starts nothing.
class CountingLauncher final : public platform::Launcher {
 public:
  std::expected<void, std::string> open_address(const std::string& address) override;
  std::expected<void, std::string> open_folder(const std::string& path) override;
  int opened = 0;
};

// Settings whose every address is a loopback port that refuses connections, and no links.
Settings unreachable_settings();

}  // namespace studvane::fuzzing
