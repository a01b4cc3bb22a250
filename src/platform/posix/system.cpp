// This machine's backend of platform/platform.hpp: Linux, through POSIX calls and GLib.

#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "platform/path_key.hpp"
#include "platform/platform.hpp"
#include "shared.hpp"

extern char** environ;

namespace studvane::platform {

// As the XDG rules have it.
std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home);
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') return std::nullopt;
  return fs::path(entry.pw_dir);
}

namespace {

std::string error_text(int error) { return files::error_text(files::system_error(error)); }

// The layout of the kernel's rt_sigaction argument.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// Marks every descriptor from 3 up close-on-exec, so that what the program's libraries opened
// without it does not reach the started program; `keep`, close-on-exec already, stays usable
// until the exec. Without close_range or its flag (before Linux 5.11), each descriptor below
// `end` other than `keep` is closed instead. Runs between fork and exec: only system calls.
void close_at_exec_from_3(int keep, int end) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < end; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// Where the fallback above stops: descriptors are numbered below the soft limit.
int descriptor_end() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 1024;
  return files.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX : static_cast<int>(files.rlim_cur);
}

std::optional<std::vector<std::string>>& start_environment_slot() {
  static std::optional<std::vector<std::string>> slot;
  return slot;
}

// The environment the program was started with, as remembered then; without that, today's.
std::vector<std::string> start_environment() {
  if (const auto& taken = start_environment_slot()) return *taken;
  std::vector<std::string> now;
  for (char** e = environ; *e != nullptr; ++e) now.emplace_back(*e);
  return now;
}

// Where a program name is looked for, in the order of PATH, as execvp would.
std::vector<std::string> program_candidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  const std::string_view folders = path != nullptr ? path : "/usr/local/bin:/bin:/usr/bin";
  std::vector<std::string> candidates;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = folders.find(':', start);
    const std::string_view folder = folders.substr(start, end == std::string_view::npos ? end : end - start);
    // An empty entry is the current folder.
    candidates.push_back(folder.empty() ? name : std::string(folder) + "/" + name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return candidates;
}

// Steam's usual folders under the home folder: its own, the Debian package's links, Flatpak's and Snap's.
class HomeSteamFolders final : public SteamFolders {
 public:
  std::vector<fs::path> candidates() const override {
    const auto home = home_folder();
    if (!home) return {};
    return {
        *home / ".local/share/Steam",
        *home / ".steam/steam",
        *home / ".steam/root",
        *home / ".steam/debian-installation",
        *home / ".var/app/com.valvesoftware.Steam/.local/share/Steam",
        *home / "snap/steam/common/.local/share/Steam",
    };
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

const SteamFolders& system_steam_folders() {
  static const HomeSteamFolders folders;
  return folders;
}

Launcher& system_launcher() {
  static LinuxLauncher launcher;
  return launcher;
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (auto refused = argument_refusal(argv)) return std::unexpected(std::move(*refused));
  // Everything the children need is made here: between fork and exec only async-signal-safe calls run.
  const std::vector<std::string> programs = program_candidates(argv[0]);
  if (programs.empty()) return std::unexpected(error_text(ENOENT));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> environment = start_environment();
  std::vector<char*> env;
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const int end = descriptor_end();

  // The opener's child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  // A child that starts the opener and ends at once, waited for here: the opener is then nobody's
  // child of ours, and needs neither a reaping thread nor a wait.
  const pid_t middle = ::_Fork();
  if (middle < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(error_text(error));
  }
  if (middle == 0) {
    const pid_t opener = ::_Fork();
    if (opener != 0) {
      if (opener < 0) {
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
      }
      ::_exit(0);
    }
    // What the program ignores or blocks for itself is not the opener's to inherit. The kernel's
    // own call, as the C library's refuses the two signals it keeps for itself (32 and 33), which
    // an ignoring parent may have handed down too.
    const KernelSigaction by_default{SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig <= 64; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP)
        ::syscall(SYS_rt_sigaction, sig, &by_default, nullptr, sizeof(unsigned long));
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    close_at_exec_from_3(report[1], end);
    int error = ENOENT;
    for (const auto& program : programs) {
      ::execve(program.c_str(), args.data(), env.data());
      error = errno;
      if (error != ENOENT && error != EACCES && error != ENOTDIR) break;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return std::unexpected(error_text(error));
  return {};
}

void remember_start_environment() {
  std::vector<std::string> taken;
  for (char** e = environ; *e != nullptr; ++e) taken.emplace_back(*e);
  start_environment_slot() = std::move(taken);
}

std::error_code nul_byte_error(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return {};
  return files::system_error(EINVAL);
}

std::expected<std::string, std::string> folder_uri(const std::string& path) {
  if (const auto refused = nul_byte_error(path)) return std::unexpected(files::error_text(refused));
  fs::path absolute(path);
  // Without a current folder the path stays relative, and the conversion says why it fails.
  if (!is_absolute_path(absolute)) {
    if (const auto current = current_folder()) absolute = *current / absolute;
  }
  GError* error = nullptr;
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

SystemKind system_kind() { return SystemKind::posix; }

std::optional<fs::path> roaming_app_data_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  const auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".config";
}

fs::path temp_folder() {
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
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
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::expected<fs::path, std::error_code> canonical_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(files::last_error());
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

bool is_absolute_path(const fs::path& path) { return !path.native().empty() && path.native()[0] == '/'; }

std::string path_key(const fs::path& path) { return posix_path_key(path.native()); }

namespace {

struct ThreadStart {
  std::string name;
  const std::function<void()>* job = nullptr;
};

void* run_thread_start(void* data) {
  const auto* start = static_cast<const ThreadStart*>(data);
  // A name the system refuses (over 15 bytes) leaves the thread unnamed; the job runs all the same.
  pthread_setname_np(pthread_self(), start->name.c_str());
  (*start->job)();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_new_thread(const std::string& name, std::size_t stack_size,
                                                   const std::function<void()>& job) {
  ThreadStart start{name, &job};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (status == 0) status = pthread_create(&thread, &attributes, run_thread_start, &start);
  pthread_attr_destroy(&attributes);
  if (status != 0) return std::unexpected(error_text(status));
  pthread_join(thread, nullptr);
  return {};
}

void set_variable_unless_set(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 0);
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void prepare_process() {
  remember_start_environment();
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open by now, so the lowest free descriptor is this one.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace studvane::platform
