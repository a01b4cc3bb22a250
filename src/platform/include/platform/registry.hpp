#pragma once

// What a backend that finds Steam through a Windows-style registry applies: the value types, the
// text of a string value, and the two keys Steam writes its folder under. This machine's backend
// does not use it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace studvane::platform {

// Registry value types, numbered as the Windows registry numbers them.
enum class RegistryType : std::uint32_t {
  none = 0,
  sz = 1,
  expand_sz = 2,
  binary = 3,
  dword = 4,
  multi_sz = 7,
};

// A value as raw typed data: for the string types, UTF-16 little-endian bytes.
struct RegistryValue {
  RegistryType type = RegistryType::none;
  std::vector<std::uint8_t> data;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // A value under HKEY_LOCAL_MACHINE, read-only. nullopt when the key does not open or the value
  // is missing or unreadable.
  virtual std::optional<RegistryValue> read_local_machine(std::string_view key, std::string_view value_name) const = 0;
};

// The text of a registry value of a string type: trailing NULs removed, a multi-string's inner
// NULs as line feeds, unpaired surrogates as U+FFFD. nullopt for any other type.
std::optional<std::string> registry_text(const RegistryValue& value);

// Steam's folder as the registry names it: the `InstallPath` of the 32-bit key, then of the
// 64-bit one, each only when it is a string value. The registry is read when they are asked for.
class RegistrySteamFolders final : public SteamFolders {
 public:
  explicit RegistrySteamFolders(const Registry& registry) : m_registry(registry) {}
  std::vector<fs::path> candidates() const override;

 private:
  const Registry& m_registry;
};

}  // namespace studvane::platform
