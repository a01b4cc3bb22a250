#pragma once

// The seam between the core and the operating system: the machine's folders, Steam's folder
// candidates, starting programs and the process's set-up; files are base/files.hpp, the ways of
// replacing a file platform/replace_ways.hpp. Each system's backend is a folder of its own (posix/,
// win32/).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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

// The system's invalid argument when the text holds a NUL byte, else no error: the system would
// stop reading there and act on a shorter text than the one asked for.
std::error_code nul_byte_error(std::string_view text);

// The file:// URI of the path, a relative one taken from the current folder: an opener reads it
// as a folder, never as an option or an address of another scheme.
std::expected<std::string, std::string> folder_uri(const std::string& path);

// The kind of system, for the few fixed names of the core that differ between them.
enum class SystemKind { posix, windows };
SystemKind system_kind();

// The user's home folder: on Linux $HOME when it is absolute, else the account's home folder; on
// Windows the profile folder.
std::optional<fs::path> home_folder();
// The roaming application-data folder: on Linux $XDG_CONFIG_HOME when set and absolute, else the
// home folder's .config; on Windows the known folder RoamingAppData.
std::optional<fs::path> roaming_app_data_folder();
// The temporary-files folder.
fs::path temp_folder();
// The current folder, or nullopt when it cannot be read.
std::optional<fs::path> current_folder();
// The running program's executable path.
std::optional<fs::path> executable_path();
// The real path with links resolved, as an absolute path.
std::expected<fs::path, std::error_code> canonical_path(const fs::path& path);
// True when the path names a location from the root: it starts with "/" on Linux; on Windows it
// has a drive or network prefix and the root after it.
bool is_absolute_path(const fs::path& path);
// The path's components as one text: two paths are spelt as the same place exactly when their keys
// are equal. Repeated and trailing separators and "." after the first component do not count; on
// Windows both slashes separate and a drive letter counts without its case.
std::string path_key(const fs::path& path);

// Sets the environment variable unless it is set already.
void set_variable_unless_set(const std::string& name, const std::string& value);

// A broken pipe on standard output must not end the process: the write fails instead.
void ignore_broken_pipe();

// Runs the job on a new thread of this name and stack size, and waits for it to end. The error is
// the system's text when the thread cannot be made.
std::expected<void, std::string> run_on_new_thread(const std::string& name, std::size_t stack_size,
                                                   const std::function<void()>& job);

// The first step of each entry point. On Linux it opens /dev/null on each of descriptors 0, 1 and 2
// that is closed, so no file or socket the program opens later takes one of them and receives its
// diagnostic lines, and ignores SIGXFSZ, so a write past the file-size limit fails with EFBIG and
// the command reports it, instead of the process ending mid-copy. On both it takes note of the
// start environment.
void prepare_process();

}  // namespace studvane::platform
