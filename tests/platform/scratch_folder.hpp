#pragma once

// A new empty folder under the temporary-files folder, removed with what it holds at the end of
// the scope. The platform's tests use it where the core's test support is not built.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"

namespace studvane::test {

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<unsigned> made{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    m_path = platform::temp_folder() / ("studvane-platform-" + std::to_string(now) + "-" + std::to_string(made++));
    fs::create_directories(m_path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return m_path; }
  fs::path operator/(const fs::path& p) const { return m_path / p; }

 private:
  fs::path m_path;
};

// A path from UTF-8 text, on every system.
inline fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace studvane::test
