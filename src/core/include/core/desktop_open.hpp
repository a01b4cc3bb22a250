#pragma once

// Handing addresses and folders to the desktop's programs.

#include <expected>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace studvane {

// Hands a web address to the default handler. Only http, https, mailto and tel addresses are
// handed over: another scheme (file:, say) could start a local program.
std::expected<void, std::string> open_url(platform::Launcher& launcher, const std::string& url);
std::expected<void, std::string> open_directory(platform::Launcher& launcher, const std::string& path);

// True when the address's scheme is one that open_url hands over.
bool is_openable_address(std::string_view url);

}  // namespace studvane
