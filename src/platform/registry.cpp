/*
 * Turns registry string values into UTF-8 text and gathers Steam install folders from the local
 * machine's InstallPath values under two keys.
 */
#include "platform/registry.hpp"

#include "base/files.hpp"
#include "base/text.hpp"

namespace studvane::platform {
namespace {

constexpr std::string_view k_steam_keys[] = {"SOFTWARE\\WOW6432Node\\Valve\\Steam", "SOFTWARE\\Valve\\Steam"};

}  // namespace

std::optional<std::string> registry_text(const RegistryValue& value) {
  if (value.type != RegistryType::sz && value.type != RegistryType::expand_sz && value.type != RegistryType::multi_sz) {
    return std::nullopt;
  }
  // Trailing NULs are terminators and are dropped; for multi_sz, "a\0b\0\0" becomes "a\0b", then
  // "a\nb" below.
  std::string text = utf16le_to_utf8_lossy(value.data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (value.type == RegistryType::multi_sz) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

std::vector<fs::path> RegistrySteamFolders::candidates() const {
  std::vector<fs::path> folders;
  // Keys are tried in order, so the WOW6432Node path comes first; a missing or non-string value is
  // skipped, leaving zero to two folders.
  for (const auto key : k_steam_keys) {
    const auto value = m_registry.read_local_machine(key, "InstallPath");
    if (!value) continue;
    if (const auto text = registry_text(*value)) folders.push_back(files::path_from_utf8(*text));
  }
  return folders;
}

}  // namespace studvane::platform
