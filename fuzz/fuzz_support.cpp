/*
 * Implements the shared fuzz helpers. property_failed aborts the process so that the fuzzing
 * engine records the input as a crash. sandbox builds a scratch root once, points HOME,
 * XDG_CONFIG_HOME, TMPDIR and the current folder into it, and removes it at exit. MapRegistry
 * answers reads from an in-memory map, and CountingLauncher only counts requests.
 * unreachable_settings points every address at a loopback port that was bound but is never
 * listened on.
 */
#include "fuzz_support.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace studvane::fuzzing {

void property_failed(std::string_view what) {
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

const fs::path& sandbox() {
  // The lambda runs once per process on the first call, and later calls return the same path.
  static const fs::path folder = [] {
    // The runner's scratch folder, else memory-backed when the machine has it: files rewritten on
    // every run would wait on the disk.
    std::error_code ec;
    const char* scratch = std::getenv("STUDVANE_FUZZ_SCRATCH");
    // A non-empty STUDVANE_FUZZ_SCRATCH wins. Otherwise /dev/shm is used when it is a writable
    // folder, and the temporary-files folder when it is not.
    const fs::path base = scratch != nullptr && *scratch != '\0' ? fs::path(scratch)
                          : fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string pattern = (base / "studvane-fuzz-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place inside pattern's buffer, so pattern afterwards
    // holds the created folder's name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path root = pattern;
    fs::create_directories(root / "home" / ".config");
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "work");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    // Relative paths used by the targets, such as Collections, now resolve inside work.
    fs::current_path(root / "work");
    std::atexit([] {
      std::error_code ignored;
      // The process leaves the root before removing it; both steps ignore errors.
      fs::current_path("/", ignored);
      fs::remove_all(sandbox(), ignored);
    });
    return root;
  }();
  return folder;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Throws when the file could not be opened or the write failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void MapRegistry::set(std::string key, std::string name, platform::RegistryValue value) {
  // Setting the same key and name again replaces the earlier value.
  m_values[{std::move(key), std::move(name)}] = std::move(value);
}

std::optional<platform::RegistryValue> MapRegistry::read_local_machine(std::string_view key,
                                                                       std::string_view value_name) const {
  // Builds an owning pair from the views to search the map; a missing pair yields nullopt.
  const auto it = m_values.find(std::pair<std::string, std::string>(key, value_name));
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

platform::RegistryValue ascii_registry_text(std::string_view text) {
  // Each ASCII byte is followed by a zero byte, and two more zeros end the value. Example: "ab"
  // becomes 61 00 62 00 00 00, six bytes.
  platform::RegistryValue value{platform::RegistryType::sz, {}};
  for (const char c : text) {
    value.data.push_back(static_cast<std::uint8_t>(c));
    value.data.push_back(0);
  }
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

std::expected<void, std::string> CountingLauncher::open_address(const std::string&) {
  ++opened;
  return {};
}

std::expected<void, std::string> CountingLauncher::open_folder(const std::string&) {
  ++opened;
  return {};
}

namespace {

// A port bound and never listened on: connecting to it is refused at once, and it stays ours.
int refusing_port() {
  // The socket is bound once with port 0 so the kernel picks a free port, which getsockname reads
  // back. It is kept open and never listened on, so connections to it are refused and no other
  // process can take the port.
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    return static_cast<int>(ntohs(address.sin_port));
  }();
  return port;
}

}  // namespace

Settings unreachable_settings() {
  // Both the update page and the raw-content origin sit on the refusing port, and the update page
  // keeps the same owner and identifier path shape as the real one.
  const std::string origin = fmt::format("http://127.0.0.1:{}", refusing_port());
  Settings s;
  s.file_host_domain = "mediafire.com";
  s.file_host_download_host = "download.mediafire.com";
  s.update_page_owner = "studvane";
  s.update_page_id = "7c1e4a9b2d5f48e0a3b6c9d2e5f8a1b4";
  s.update_page_url = origin + "/studvane/7c1e4a9b2d5f48e0a3b6c9d2e5f8a1b4";
  s.raw_content_origin = origin;
  s.link_key = "fuzzing-key";
  return s;
}

}  // namespace studvane::fuzzing
