/*
 * Linux backend of the platform layer: it answers the registry lookup for Steam's folder by
 * looking for Steam's folders under the home folder, opens addresses and folders by spawning
 * xdg-open as a reaped background child, and resolves the user's folders, paths and file
 * identities. A LinuxRegistry and a LinuxLauncher live as function-local statics, handed out
 * together by system_platform. prepare_process fills closed descriptors 0 to 2 with /dev/null, so
 * later opens never take them, and ignores SIGXFSZ, so a write past the size limit fails with an
 * error instead of ending the process.
 */
#include "platform/platform.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <glib.h>
#include <unicode/utf8.h>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace studvane::platform {
namespace {

// stat follows links, so a link whose target is missing counts as absent.
bool path_is_there(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// $HOME when it is absolute, else the account's home folder, as the XDG rules have it.
std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home);
  // sysconf answers -1 when the system sets no limit; 16384 bytes is then the first size tried.
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  // ERANGE means the buffer was too small: it doubles, e.g. 16384, 32768, up to 1048576, and an
  // ERANGE at that size ends the loop and yields nullopt.
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // A null `found` means no entry for this uid; a relative home folder is refused like a relative
  // $HOME.
  if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') return std::nullopt;
  return fs::path(entry.pw_dir);
}

// UTF-8 bytes to UTF-16LE bytes, ill-formed sequences as U+FFFD.
std::vector<std::uint8_t> to_utf16le(std::string_view text) {
  std::vector<std::uint8_t> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  auto put = [&out](std::uint16_t unit) {
    // Low byte first, so each unit is little-endian.
    out.push_back(static_cast<std::uint8_t>(unit & 0xff));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT moves i past the sequence and sets c negative when it is ill-formed.
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    // Example: U+1F600 gives 0xF600 after the subtraction, so 0xD800 + 0x3D = 0xD83D, then 0xDC00
    // + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      put(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      put(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3ff)));
    } else {
      put(static_cast<std::uint16_t>(c));
    }
  }
  return out;
}

class LinuxRegistry final : public Registry {
 public:
  std::optional<RegistryValue> read_local_machine(std::string_view key,
                                                  std::string_view value_name) const override {
    // Any other key or value reads as missing.
    if (key != "SOFTWARE\\Valve\\Steam" || value_name != "InstallPath") return std::nullopt;
    const auto home = home_folder();
    if (!home) return std::nullopt;
    // The first of these that exists wins, answered as a string value in the UTF-16LE form
    // registry_text decodes.
    const fs::path roots[] = {
        *home / ".local/share/Steam",
        *home / ".steam/steam",
        *home / ".steam/root",
        *home / ".steam/debian-installation",
        *home / ".var/app/com.valvesoftware.Steam/.local/share/Steam",
        *home / "snap/steam/common/.local/share/Steam",
    };
    for (const auto& root : roots) {
      if (path_is_there(root)) return RegistryValue{RegistryType::sz, to_utf16le(root.native())};
    }
    return std::nullopt;
  }
};

class LinuxLauncher final : public Launcher {
 public:
  std::expected<void, std::string> open_address(const std::string& address) override {
    return spawn_detached({"xdg-open", address});
  }
  std::expected<void, std::string> open_folder(const std::string& path) override {
    const auto uri = folder_uri(path);
    if (!uri) return std::unexpected(uri.error());
    return spawn_detached({"xdg-open", *uri});
  }
};

}  // namespace

const Registry& system_registry() {
  static const LinuxRegistry registry;
  return registry;
}

Launcher& system_launcher() {
  static LinuxLauncher launcher;
  return launcher;
}

Platform system_platform() { return Platform{&system_registry(), &system_launcher()}; }

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program given"));
  // c_str would silently cut an argument at an inner NUL, so such an argument is refused.
  for (const auto& a : argv) {
    if (auto refused = nul_byte_error(a)) return std::unexpected(std::move(*refused));
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for the program and returns its error number rather than setting
  // errno, hence strerror(rc).
  const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // Reap the child in the background so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    // Retried only on EINTR; any other failure ends the thread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::optional<std::string> nul_byte_error(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return std::nullopt;
  return std::generic_category().message(EINVAL);
}

std::expected<std::string, std::string> folder_uri(const std::string& path) {
  if (auto refused = nul_byte_error(path)) return std::unexpected(std::move(*refused));
  fs::path absolute(path);
  // Without a current folder the path stays relative, and the conversion says why it fails.
  if (!is_absolute_path(absolute)) {
    if (const auto current = current_folder()) absolute = *current / absolute;
  }
  GError* error = nullptr;
  // g_filename_to_uri needs an absolute path and escapes it into a file URI; on failure it sets
  // `error`, whose message is copied before it is freed.
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(std::move(message));
  }
  std::string text(uri);
  g_free(uri);
  return text;
}

std::optional<fs::path> roaming_app_data_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Used only when absolute; otherwise the config folder falls back to .config in the home folder.
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  const auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".config";
}

fs::path temp_folder() {
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
  // temp_directory_path fails when the folder it finds is no folder; /tmp is answered then.
  if (ec) return fs::path("/tmp");
  return dir;
}

std::optional<fs::path> current_folder() {
  std::error_code ec;
  auto dir = fs::current_path(ec);
  if (ec) return std::nullopt;
  return dir;
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  // /proc/self/exe is a link to the running program's file.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::expected<fs::path, std::string> canonical_path(const fs::path& path) {
  // With a null buffer realpath allocates the result, which is copied and then freed.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st {};
  // Device and inode number together identify a file, so two names of one file give equal
  // identities.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Only a leading '/' counts; an empty path is relative.
bool is_absolute_path(const fs::path& path) { return !path.native().empty() && path.native()[0] == '/'; }

fs::path game_relative_folder() {
  return fs::path("steamapps") / "common" / "Football Manager 26" / "fm_Data" / "StreamingAssets" / "aa" /
         "StandaloneWindows64";
}

std::vector<fs::path> fixed_game_folders() {
  std::vector<fs::path> folders;
  const auto home = home_folder();
  // Without any home folder the places are still absolute, so the answer never depends on the
  // folder the program started in.
  const fs::path base = home ? *home : fs::path("/");
  folders.push_back(base / ".local/share/Steam" / game_relative_folder());
  folders.push_back(base / ".steam/steam" / game_relative_folder());
  return folders;
}

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Skips a descriptor that is open, or whose check failed with anything other than EBADF.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open by now, so the lowest free descriptor is this one.
    const int opened = ::open("/dev/null", O_RDWR);
    // open normally returns fd itself; dup2 covers the case where it did not.
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  // With SIGXFSZ ignored, a write past the file size limit fails with EFBIG instead.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace studvane::platform
