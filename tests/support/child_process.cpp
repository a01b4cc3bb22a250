/*
 * Starts a test program as a child process under optional limits. start makes a fresh temporary
 * folder for the output and forks. The child sends its standard output and standard error into
 * files in that folder, takes a private mount namespace when a read-only folder, small disk or own
 * mounts are asked for, and sets resource limits. It then changes user, enters the working folder,
 * closes the descriptors it was told to and executes the program. The parent keeps the pid. ended
 * and wait each store the status once it is known, so the child is reaped only once, and wait then
 * reads both output files. The destructor kills and reaps a child with no stored status, then
 * removes the output folder.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace studvane::support {
namespace {

// Only async-signal-safe calls run between fork and exec: the test process has threads.
[[noreturn]] void setup_failed(const char* what) {
  // errno is read first, since the writes below may change it.
  const char* reason = std::strerror(errno);
  ::write(2, "child set-up failed: ", 21);
  ::write(2, what, std::strlen(what));
  ::write(2, ": ", 2);
  ::write(2, reason, std::strlen(reason));
  ::write(2, "\n", 1);
  ::_exit(k_child_setup_failed);
}

void set_limit(int resource, const std::optional<std::uint64_t>& value, const char* what) {
  if (!value) return;
  // Soft and hard limits are both set to the value, so the child cannot raise the soft limit back;
  // nullopt leaves the inherited limit alone.
  const rlimit limit{*value, *value};
  if (::setrlimit(resource, &limit) != 0) setup_failed(what);
}

}  // namespace

Child::Child(pid_t pid, fs::path output_folder) : m_pid(pid), m_output(std::move(output_folder)) {}

// The moved-from object gets pid -1, so its destructor neither kills nor waits on the child.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_status(other.m_status), m_output(std::move(other.m_output)) {}

Child::~Child() {
  // A child with no stored status is killed and then reaped, so no zombie is left behind.
  if (m_pid > 0 && !m_status) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  if (!m_output.empty()) {
    std::error_code ec;
    fs::remove_all(m_output, ec);
  }
}

Child Child::start(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                   const std::map<std::string, std::optional<std::string>>& env, const ChildLimits& limits) {
  // mkdtemp rewrites the XXXXXX in place, which is why the string's own buffer is passed.
  std::string folder_pattern = (fs::temp_directory_path() / "studvane-child-XXXXXX").string();
  if (::mkdtemp(folder_pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path output = folder_pattern;
  const std::string out_path = (output / "out").string();
  const std::string err_path = (output / "err").string();

  // Every string and the exec arrays are built before fork, since the child may make only
  // async-signal-safe calls and allocation is not one.
  const ExecArgs exec(program, args, env);
  const std::string cwd_text = cwd.string();
  const std::string read_only = limits.read_only_folder ? limits.read_only_folder->string() : std::string();
  const std::string disk = limits.small_disk ? limits.small_disk->first.string() : std::string();
  // The tmpfs option is the byte count, such as "size=1048576" for a 1 MiB disk.
  const std::string disk_options = limits.small_disk ? "size=" + std::to_string(limits.small_disk->second) : "";

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // This is an exit with no message, because standard error may not be redirected yet.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(k_child_setup_failed);
    // Nothing of the test's own (server sockets, say) stays open in the child.
    ::close_range(3, ~0U, 0);
    // A new mount namespace is made only when some mount is asked for.
    if (!read_only.empty() || !disk.empty() || limits.own_mounts) {
      if (::unshare(CLONE_NEWNS) != 0) setup_failed("unshare(CLONE_NEWNS)");
      // Private first: otherwise the mounts below could show up outside the child. In a chroot / is
      // no mount point, and the mount it lies on cannot be named from inside.
      if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        setup_failed(errno == EINVAL ? "making / private (/ is no mount point here, as in a chroot, so the child's "
                                       "mounts could not be kept from the rest of the machine)"
                                     : "making / private");
      }
      if (!read_only.empty()) {
        if (::mount(read_only.c_str(), read_only.c_str(), nullptr, MS_BIND, nullptr) != 0) setup_failed("bind mount");
        // A bind mount ignores the read-only flag when it is made, so a separate remount applies
        // it.
        if (::mount(nullptr, read_only.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
          setup_failed("read-only remount");
        }
      }
      if (!disk.empty() && ::mount("tmpfs", disk.c_str(), "tmpfs", 0, disk_options.c_str()) != 0) {
        setup_failed("tmpfs mount");
      }
    }
    if (limits.file_size_limit) {
      // An ignored SIGXFSZ would be inherited through exec and hide the child's own handling.
      struct sigaction by_default{};
      by_default.sa_handler = SIG_DFL;
      if (::sigaction(SIGXFSZ, &by_default, nullptr) != 0) setup_failed("resetting SIGXFSZ");
    }
    set_limit(RLIMIT_FSIZE, limits.file_size_limit, "setrlimit(RLIMIT_FSIZE)");
    // RLIMIT_NPROC counts every process and thread of the child's user on the whole machine, not
    // just the child's own.
    set_limit(RLIMIT_NPROC, limits.process_limit, "setrlimit(RLIMIT_NPROC)");
    set_limit(RLIMIT_AS, limits.address_space_limit, "setrlimit(RLIMIT_AS)");
    if (limits.run_as) {
      // The groups are dropped before setuid, since once the user changes the process may no
      // longer have the right to change them.
      if (::setgroups(0, nullptr) != 0) setup_failed("setgroups");
      if (::setgid(limits.run_as->second) != 0) setup_failed("setgid");
      if (::setuid(limits.run_as->first) != 0) setup_failed("setuid");
    }
    // This runs after the user change, so the working folder must be one the run_as user can
    // enter.
    if (::chdir(cwd_text.c_str()) != 0) setup_failed("chdir");
    // Closed last, so that setup_failed can still write to descriptor 2 even when 2 is in the
    // list.
    for (const int fd : limits.closed_descriptors) ::close(fd);
    ::execve(exec.argv()[0], exec.argv(), exec.envp());
    // Reached only when execve returns, that is, when it failed.
    setup_failed("execve");
  }
  return Child(pid, output);
}

fs::path runner_for_other_users(const fs::path& folder) {
  // The folder is opened with mode 0755, so another user can enter it and run the copy.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const fs::path runner = folder / "studvane-invoke";
  fs::copy_file(STUDVANE_INVOKE_PATH, runner, fs::copy_options::overwrite_existing);
  return runner;
}

// This is false once a status is stored, or when kill itself fails.
bool Child::signal(int sig) const { return !m_status && ::kill(m_pid, sig) == 0; }

std::vector<fs::path> Child::open_files() const {
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::path descriptors = fs::path("/proc") / std::to_string(m_pid) / "fd";
  // A folder that cannot be read, as after the child has ended, gives an empty list.
  for (auto it = fs::directory_iterator(descriptors, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code gone;
    // A descriptor that closes between the listing and the read is skipped.
    if (auto file = fs::read_symlink(it->path(), gone); !gone) files.push_back(std::move(file));
  }
  return files;
}

std::string Child::error_so_far() const {
  // The child makes the file itself, so it may not be there yet.
  std::ifstream in(m_output / "err", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Child::ended() {
  if (m_status) return true;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs; only a return equal to the pid stores
  // the status.
  if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
  return m_status.has_value();
}

ProcessResult Child::wait() {
  if (!m_status) {
    int status = 0;
    // The wait is repeated when a signal interrupts it.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_status = status;
  }
  ProcessResult result;
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : 128 + WTERMSIG(*m_status);
  result.out = read_file(m_output / "out");
  result.err = read_file(m_output / "err");
  return result;
}

std::string runner_error(const ProcessResult& result) {
  std::string text = result.err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto cut = text.rfind('\n');
  const std::string line = cut == std::string::npos ? text : text.substr(cut + 1);
  if (!line.starts_with("error ")) return "";
  // The call parses without throwing and gives a discarded value on bad JSON. For standard error
  // ending in 'error "disk full"', the result is "disk full"; anything that is not a JSON string
  // gives "".
  const auto value = nlohmann::json::parse(line.substr(6), nullptr, false);
  return value.is_string() ? value.get<std::string>() : "";
}

}  // namespace studvane::support
