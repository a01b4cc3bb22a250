#pragma once

// Helpers shared by the tests: temporary folders, environment and folder switches, files, and
// running the headless runner as a separate process. Starting programs (run_invoke, run_program,
// ExecArgs, the runner's environments, FakeOpener) is POSIX's alone so far.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "platform/registry.hpp"

namespace studvane::support {

namespace fs = std::filesystem;

// A new folder of this user's under the temporary-files folder.
fs::path make_temp_folder();
// Sets an environment variable, or with nullopt removes it.
void set_environment(const std::string& name, const std::optional<std::string>& value);
// True in a Windows program that Wine runs, where a few of Windows' own refusals do not happen.
bool running_under_wine();

// A fresh folder under the temporary-files folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }
  fs::path operator/(const fs::path& p) const { return m_path / p; }

 private:
  fs::path m_path;
};

// Sets (or with nullopt unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Changes the current folder for the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& folder);
  ~ScopedCwd();

 private:
  fs::path m_old;
};

// A test in a fresh folder whose working folder, one level down, is the current folder while the
// test runs, so that ../Collections stays inside the test's folder.
class InWorkFolder : public ::testing::Test {
 protected:
  TempDir m_dir;
  fs::path m_work = fs::canonical(m_dir.path()) / "work";
  bool m_made = fs::create_directories(m_work);
  ScopedCwd m_cwd{m_work};
};

void write_file(const fs::path& path, std::string_view content);
std::string read_file(const fs::path& path);
// The names in a folder, sorted.
std::vector<std::string> file_names(const fs::path& folder);

// Bytes that differ at every position between two seeds, so that a mix or a cut of two shows.
std::string patterned_content(char seed, std::size_t size);

// The environment of a runner kept in a test's folders: HOME under the root, no XDG_CONFIG_HOME,
// and the given temporary-files folder.
std::map<std::string, std::optional<std::string>> runner_environment(const fs::path& root, const fs::path& temp);

// The same with the fault library (tests/support/fault_preload.cpp) preloaded, and its variables.
std::map<std::string, std::optional<std::string>> faulty_runner_environment(
    const fs::path& root, const fs::path& temp, const std::map<std::string, std::string>& faults);

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs build/studvane-invoke with the arguments, in a folder, with environment changes
// (a value of nullopt removes the variable).
ProcessResult run_invoke(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path(),
                         const std::map<std::string, std::optional<std::string>>& env = {});
// The same for any program (a copy of the runner placed elsewhere, a tool of the build).
ProcessResult run_program(const fs::path& program, const std::vector<std::string>& args,
                          const fs::path& cwd = fs::current_path(),
                          const std::map<std::string, std::optional<std::string>>& env = {});
// The argument and environment arrays of an exec: the program, its arguments, and this process's
// environment with the changes (nullopt removes a variable).
class ExecArgs {
 public:
  ExecArgs(const fs::path& program, const std::vector<std::string>& args,
           const std::map<std::string, std::optional<std::string>>& env);
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;
  char* const* argv() const { return m_argv.data(); }
  char* const* envp() const { return m_envp.data(); }

 private:
  std::vector<std::string> m_arg_strings;
  std::vector<std::string> m_env_strings;
  std::vector<char*> m_argv;
  std::vector<char*> m_envp;
};
// The build's folder of programs (where studvane-invoke is).
fs::path build_programs_folder();

// Runs a call through the dispatcher and waits for its answer; events are collected.
struct CallResult {
  bool handled = false;
  Answer answer;
  std::vector<std::pair<std::string, std::string>> events;
};
CallResult call_command(const std::string& name, const nlohmann::json& args,
                        std::shared_ptr<const Settings> settings = nullptr,
                        platform::Platform platform = platform::system_platform());

// The lines of captured standard output, each without its line feed; an unterminated last line
// is a test failure.
std::vector<std::string> split_lines(const std::string& out);

// call_command, with what the call printed on standard output.
struct PrintedCall {
  CallResult result;
  std::string out;
};
PrintedCall call_command_printed(const std::string& name, const nlohmann::json& args,
                                 std::shared_ptr<const Settings> settings = nullptr,
                                 platform::Platform platform = platform::system_platform());

// A launcher that records what it was asked to open and starts nothing.
class RecordingLauncher final : public platform::Launcher {
 public:
  std::expected<void, std::string> open_address(const std::string& address) override;
  std::expected<void, std::string> open_folder(const std::string& path) override;
  std::vector<std::string> addresses;
  std::vector<std::string> folders;
  std::optional<std::string> refuse_with;
};

// Steam's folder candidates as a test names them; counts how often they are asked for.
class FakeSteamFolders final : public platform::SteamFolders {
 public:
  std::vector<fs::path> candidates() const override {
    ++m_asks;
    return folders;
  }
  int asks() const { return m_asks; }
  std::vector<fs::path> folders;

 private:
  mutable int m_asks = 0;
};

// An in-memory registry under HKEY_LOCAL_MACHINE; counts how often it is asked.
class FakeRegistry final : public platform::Registry {
 public:
  void set(const std::string& key, const std::string& name, platform::RegistryValue value);
  // A string value as the registry stores it: UTF-16LE with a terminating NUL.
  void set_text(const std::string& key, const std::string& name, std::string_view utf8,
                platform::RegistryType type = platform::RegistryType::sz);
  std::optional<platform::RegistryValue> read_local_machine(std::string_view key,
                                                            std::string_view value_name) const override;
  int reads() const { return m_reads; }

 private:
  std::map<std::pair<std::string, std::string>, platform::RegistryValue> m_values;
  mutable int m_reads = 0;
};

// A stand-in for the desktop's opener: an xdg-open first on PATH for its scope, which only writes
// down the arguments it was started with.
class FakeOpener {
 public:
  FakeOpener();
  // Waits for the next start and answers its arguments ("" after a 10 s wait without one).
  std::string next_arguments();

 private:
  TempDir m_folder;
  std::optional<ScopedEnv> m_path;
  std::size_t m_read = 0;
};

// UTF-16 code units as little-endian bytes (units may be unpaired surrogates).
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view units);

}  // namespace studvane::support
