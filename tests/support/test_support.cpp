#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace studvane::support {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "studvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only folders left by a test would stop the removal.
  for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
  if (const char* old = std::getenv(m_name.c_str())) m_old = old;
  if (value) {
    ::setenv(m_name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_old) {
    ::setenv(m_name.c_str(), m_old->c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

ScopedCwd::ScopedCwd(const fs::path& folder) : m_old(fs::current_path()) { fs::current_path(folder); }
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(m_old, ec);
}

void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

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
  return run_program(STUDVANE_INVOKE_PATH, args, cwd, env);
}

fs::path build_programs_folder() { return fs::path(STUDVANE_INVOKE_PATH).parent_path(); }

ExecArgs::ExecArgs(const fs::path& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& env) {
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
      environment.erase(name);
    }
  }
  for (const auto& [name, value] : environment) m_env_strings.push_back(name + "=" + value);
  for (auto& s : m_env_strings) m_envp.push_back(s.data());
  m_envp.push_back(nullptr);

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
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exec.argv()[0], &actions, nullptr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + program.string());
  auto err_future = std::async(std::launch::async, [fd = err_pipe[0]] { return drain(fd); });
  ProcessResult result;
  result.out = drain(out_pipe[0]);
  result.err = err_future.get();
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

namespace {

class CollectingEvents final : public EventSink {
 public:
  void emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(std::string(name), std::string(payload));
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

}  // namespace

CallResult call_command(const std::string& name, const nlohmann::json& args, std::shared_ptr<const Settings> settings,
                        platform::Platform platform) {
  auto events = std::make_shared<CollectingEvents>();
  auto answered = std::make_shared<std::promise<Answer>>();
  auto future = answered->get_future();
  CommandCall call;
  call.name = name;
  call.args = args;
  call.app.events = events;
  call.app.settings = settings ? std::move(settings) : std::make_shared<const Settings>(compiled_settings());
  call.app.platform = platform;
  call.respond = [answered](Answer a) { answered->set_value(std::move(a)); };
  CallResult result;
  result.handled = invoke_handler(call);
  if (result.handled) result.answer = future.get();
  result.events = events->take();
  return result;
}

std::vector<std::string> split_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << out.substr(start);
      break;
    }
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

PrintedCall call_command_printed(const std::string& name, const nlohmann::json& args,
                                 std::shared_ptr<const Settings> settings, platform::Platform platform) {
  ::testing::internal::CaptureStdout();
  PrintedCall printed{call_command(name, args, std::move(settings), platform), ""};
  printed.out = ::testing::internal::GetCapturedStdout();
  return printed;
}

std::expected<void, std::string> RecordingLauncher::open_address(const std::string& address) {
  if (refuse_with) return std::unexpected(*refuse_with);
  addresses.push_back(address);
  return {};
}

std::expected<void, std::string> RecordingLauncher::open_folder(const std::string& path) {
  if (refuse_with) return std::unexpected(*refuse_with);
  folders.push_back(path);
  return {};
}

FakeOpener::FakeOpener() {
  // One line a start: the argument count, then each argument in brackets.
  write_file(m_folder / "xdg-open",
             "#!/bin/sh\nline=\"$#\"\nfor a in \"$@\"; do line=\"$line [$a]\"; done\n"
             "printf '%s\\n' \"$line\" >> \"$0.log\"\n");
  fs::permissions(m_folder / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  m_path.emplace("PATH", m_folder.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
}

std::string FakeOpener::next_arguments() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::error_code ec;
    const std::string log = fs::exists(m_folder / "xdg-open.log", ec) ? read_file(m_folder / "xdg-open.log") : "";
    const auto end = log.find('\n', m_read);
    if (end != std::string::npos) {
      std::string line = log.substr(m_read, end - m_read);
      m_read = end + 1;
      return line;
    }
    if (std::chrono::steady_clock::now() > deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void FakeRegistry::set(const std::string& key, const std::string& name, platform::RegistryValue value) {
  m_values[{key, name}] = std::move(value);
}

void FakeRegistry::set_text(const std::string& key, const std::string& name, std::string_view utf8,
                            platform::RegistryType type) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  std::u16string units(text.getBuffer(), static_cast<std::size_t>(text.length()));
  units.push_back(u'\0');
  set(key, name, platform::RegistryValue{type, utf16le_bytes(units)});
}

std::optional<platform::RegistryValue> FakeRegistry::read_local_machine(std::string_view key,
                                                                        std::string_view value_name) const {
  ++m_reads;
  const auto it = m_values.find({std::string(key), std::string(value_name)});
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

std::string patterned_content(char seed, std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 61);
  return content;
}

std::map<std::string, std::optional<std::string>> runner_environment(const fs::path& root, const fs::path& temp) {
  return {{"HOME", (root / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"TMPDIR", temp.string()}};
}

std::map<std::string, std::optional<std::string>> faulty_runner_environment(
    const fs::path& root, const fs::path& temp, const std::map<std::string, std::string>& faults) {
  auto env = runner_environment(root, temp);
  env["LD_PRELOAD"] = STUDVANE_FAULT_PRELOAD_PATH;
  // AddressSanitizer wants its runtime loaded first, which a preloaded library is instead.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  for (const auto& [key, value] : faults) env[key] = value;
  return env;
}

}  // namespace studvane::support
