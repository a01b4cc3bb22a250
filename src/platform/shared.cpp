/*
 * Assembles the system Platform from its Steam folders and launcher, and vets argument lists
 * before a program starts.
 */
#include "shared.hpp"

#include "base/files.hpp"
#include "platform/platform.hpp"

namespace studvane::platform {

Platform system_platform() { return Platform{&system_steam_folders(), &system_launcher()}; }

std::optional<std::string> argument_refusal(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::string("no program given");
  for (const auto& a : argv) {
    // The first argument holding a NUL gives the error text.
    if (const auto refused = nul_byte_error(a)) return files::error_text(refused);
  }
  return std::nullopt;
}

}  // namespace studvane::platform
