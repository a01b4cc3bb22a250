// The tests' helpers through POSIX calls: temporary folders, the environment, and programs started
// as separate processes.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/test_support.hpp"

// The process's environment, which ExecArgs copies as the base of each child's.
extern char** environ;

namespace studvane::support {

// mkdtemp replaces the six X's in pattern's buffer and makes the folder with mode 0700, so the
// string it edited is the new path.
fs::path make_temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "studvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // The existing value is overwritten, as the third argument 1 asks.
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

// A POSIX build is never a Windows program under Wine.
bool running_under_wine() { return false; }

namespace {

// Reads until end of file or an error, then closes fd, so the caller gives up the descriptor here.
std::string drain(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

ProcessResult run_invoke(const std::vector<std::string>& args, const fs::path& cwd,
                         const std::map<std::string, std::optional<std::string>>& env) {
  // STUDVANE_INVOKE_PATH is set at compile time; build_programs_folder takes its folder.
  return run_program(STUDVANE_INVOKE_PATH, args, cwd, env);
}

fs::path build_programs_folder() { return fs::path(STUDVANE_INVOKE_PATH).parent_path(); }

ExecArgs::ExecArgs(const fs::path& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& env) {
  // A map keeps one value for each name, the last one found in environ, and lists the names sorted
  // in the child's environment.
  std::map<std::string, std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      environment[name] = *value;
    } else {
      // A nullopt erases the variable, so the child does not inherit it at all.
      environment.erase(name);
    }
  }
  for (const auto& [name, value] : environment) m_env_strings.push_back(name + "=" + value);
  // The pointers are taken only after every string has been added, since adding more could move
  // the strings' buffers; that is also why ExecArgs cannot be copied.
  for (auto& s : m_env_strings) m_envp.push_back(s.data());
  m_envp.push_back(nullptr);

  // argv[0] is the program path itself, and posix_spawn is given that same path to start.
  m_arg_strings.push_back(program.string());
  m_arg_strings.insert(m_arg_strings.end(), args.begin(), args.end());
  for (auto& s : m_arg_strings) m_argv.push_back(s.data());
  m_argv.push_back(nullptr);
}

ProcessResult run_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                          const std::map<std::string, std::optional<std::string>>& env) {
  ExecArgs exec(program, args, env);

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  // The _np call is a non-POSIX extension; the child changes to cwd before it runs, without
  // changing this process's folder.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exec.argv()[0], &actions, nullptr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + program.string());
  // stderr is drained on its own thread while this one drains stdout, so a child that fills one
  // pipe while the other is unread cannot stall both processes.
  auto err_future = std::async(std::launch::async, [fd = err_pipe[0]] { return drain(fd); });
  ProcessResult result;
  result.out = drain(out_pipe[0]);
  result.err = err_future.get();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal reports 128 plus its number, as a shell does: SIGKILL (9) gives
  // 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

FakeOpener::FakeOpener() {
  // One line a start: the argument count, then each argument in brackets.
  write_file(m_folder / "xdg-open",
             "#!/bin/sh\nline=\"$#\"\nfor a in \"$@\"; do line=\"$line [$a]\"; done\n"
             "printf '%s\\n' \"$line\" >> \"$0.log\"\n");
  // Without perm_options the permissions are replaced, leaving only the owner's read, write and
  // run.
  fs::permissions(m_folder / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // Put first on PATH, this xdg-open is found before any other for as long as m_path lives.
  m_path.emplace("PATH", m_folder.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
}

std::string FakeOpener::next_arguments() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::error_code ec;
    // The whole log is read again on each pass; m_read is the offset just after the last line
    // returned.
    const std::string log = fs::exists(m_folder / "xdg-open.log", ec) ? read_file(m_folder / "xdg-open.log") : "";
    const auto end = log.find('\n', m_read);
    // A line still missing its line feed is left for a later pass. With a log of "1 [x]\n" and
    // m_read 0, it returns "1 [x]" and moves m_read to 6.
    if (end != std::string::npos) {
      std::string line = log.substr(m_read, end - m_read);
      m_read = end + 1;
      return line;
    }
    if (std::chrono::steady_clock::now() > deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::map<std::string, std::optional<std::string>> runner_environment(const fs::path& root, const fs::path& temp) {
  // XDG_CONFIG_HOME is nullopt, so ExecArgs removes it and the runner does not inherit the
  // tester's value.
  return {{"HOME", (root / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"TMPDIR", temp.string()}};
}

std::map<std::string, std::optional<std::string>> faulty_runner_environment(
    const fs::path& root, const fs::path& temp, const std::map<std::string, std::string>& faults) {
  auto env = runner_environment(root, temp);
  env["LD_PRELOAD"] = STUDVANE_FAULT_PRELOAD_PATH;
  // AddressSanitizer wants its runtime loaded first, which a preloaded library is instead.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set are kept, with the check of the runtime's load order turned off after
  // them.
  env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  // Fault variables are set last, so they replace any value set above under the same name.
  for (const auto& [key, value] : faults) env[key] = value;
  return env;
}

}  // namespace studvane::support
