#pragma once

// The seam between the core and the operating system. Only a Linux backend is built; the
// interfaces stay narrow enough for another backend to sit beside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace studvane::platform {

namespace fs = std::filesystem;

// Where Steam may be installed. Tests replace it so no answer depends on this machine's Steam.
class SteamFolders {
 public:
  virtual ~SteamFolders() = default;
  // The folders Steam may be installed in, in the order they are tried, as the machine names
  // them (links not resolved); the first that exists is Steam's.
  virtual std::vector<fs::path> candidates() const = 0;
};

// Starting outside programs. Tests replace it so no browser or file manager starts.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Hands an address to the desktop's default handler; does not wait for it.
  virtual std::expected<void, std::string> open_address(const std::string& address) = 0;
  // Opens a folder in the file manager; does not wait for it. A relative path is taken from the
  // current folder.
  virtual std::expected<void, std::string> open_folder(const std::string& path) = 0;
};

// What a command gets from the machine it runs on.
struct Platform {
  const SteamFolders* steam = nullptr;
  Launcher* launcher = nullptr;
};

// This machine's backend.
Platform system_platform();
const SteamFolders& system_steam_folders();
Launcher& system_launcher();

// Starts a program with an argument list, without a shell, not waited for and left to no thread of
// ours: through a child that ends at once. The program gets every signal at its default, none
// blocked, and the environment the program was started with. The error is the system's text.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// Takes note of the environment as the program starts, before anything of its own is added to it
// (a `.env` file's variables): the environment spawn_detached hands on.
void remember_start_environment();

// The system's text for an invalid argument when the text holds a NUL byte: the system would
// stop reading there and act on a shorter text than the one asked for.
std::optional<std::string> nul_byte_error(std::string_view text);

// The file:// URI of the path, a relative one taken from the current folder: an opener reads it
// as a folder, never as an option or an address of another scheme.
std::expected<std::string, std::string> folder_uri(const std::string& path);

// The roaming application-data folder: $XDG_CONFIG_HOME when set and absolute, else the home
// folder's .config ($HOME when absolute, else the account's home folder).
std::optional<fs::path> roaming_app_data_folder();
// The temporary-files folder.
fs::path temp_folder();
// The current folder, or nullopt when it cannot be read.
std::optional<fs::path> current_folder();
// The running program's executable path.
std::optional<fs::path> executable_path();
// The real path with links resolved, as an absolute path.
std::expected<fs::path, std::string> canonical_path(const fs::path& path);
// What tells one existing file or folder from another, however spelt (device and inode).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
// The identity of the file or folder a path names, links followed; nullopt when it cannot be read.
std::optional<FileIdentity> file_identity(const fs::path& path);
// True when the path names a location from the root (starts with "/").
bool is_absolute_path(const fs::path& path);
// The game's asset folder relative to a Steam library, its pieces joined with this machine's separator.
fs::path game_relative_folder();
// The fixed places tried when Steam does not lead to the game, in order.
std::vector<fs::path> fixed_game_folders();

// The first step of each entry point. Opens /dev/null on each of descriptors 0, 1 and 2 that is
// closed, so no file or socket the program opens later takes one of them and receives its
// diagnostic lines. Ignores SIGXFSZ, so a write past the file-size limit fails with EFBIG and the
// command reports it, instead of the process ending mid-copy. Takes note of the start environment.
void prepare_process();

}  // namespace studvane::platform
