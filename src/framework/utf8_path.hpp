#pragma once

// The page's texts are UTF-8 whatever the system's own code page, so a path named by the page, or
// handed back to it, crosses as UTF-8 (the same bytes on POSIX, UTF-16 underneath on Windows).

#include <filesystem>
#include <string>
#include <string_view>

namespace studvane::framework {

inline std::filesystem::path path_of_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8_of_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace studvane::framework
