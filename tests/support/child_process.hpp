#pragma once

// A program started as a child that the test can limit, hold and kill: a file-size, task or
// address-space limit, a folder made read-only or replaced by a small memory-backed disk, each
// only for the child, and another user to run as.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace studvane::support {

struct ChildLimits {
  // RLIMIT_FSIZE in bytes. SIGXFSZ starts at its default: the child shows how it handles it itself.
  std::optional<std::uint64_t> file_size_limit;
  // RLIMIT_NPROC: the threads and processes the child's user may have in all, on the whole machine.
  std::optional<std::uint64_t> process_limit;
  // RLIMIT_AS in bytes: how much address space the child may take.
  std::optional<std::uint64_t> address_space_limit;
  // Bind-mounted read-only over itself in the child's own mount namespace.
  std::optional<fs::path> read_only_folder;
  // An empty tmpfs of this many bytes mounted over the folder in the child's mount namespace.
  std::optional<std::pair<fs::path, std::uint64_t>> small_disk;
  // A mount namespace of its own with / private, for mounts the child makes itself.
  bool own_mounts = false;
  // The user and group the child runs as, with no supplementary groups (needs root).
  std::optional<std::pair<uid_t, gid_t>> run_as;
  // Standard descriptors (0, 1, 2) closed as the program starts: no input, or output lost.
  std::vector<int> closed_descriptors;
};

// The exit status a child gives when its limits could not be set up (no mount namespace, say).
inline constexpr int k_child_setup_failed = 125;

class Child {
 public:
  static Child start(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                     const std::map<std::string, std::optional<std::string>>& env = {}, const ChildLimits& limits = {});
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  pid_t pid() const { return m_pid; }
  // Sends a signal; false when the child is already gone.
  bool signal(int sig) const;
  // True once the child has ended (it is reaped then).
  bool ended();
  // What the child's descriptors name now (/proc/PID/fd); empty once it has ended.
  std::vector<fs::path> open_files() const;
  // What the child has written to its standard error so far.
  std::string error_so_far() const;
  // Waits for the end; exit_code is 128 + the signal for a child killed by one.
  ProcessResult wait();

 private:
  Child(pid_t pid, fs::path output_folder);
  pid_t m_pid = -1;
  std::optional<int> m_status;
  fs::path m_output;
};

// A copy of the headless runner in `folder`, the folder opened to other users: a child that runs as
// another user may not reach the build folder.
fs::path runner_for_other_users(const fs::path& folder);

// The error text of the headless runner's last line (`error "TEXT"`), or "" when it did not fail.
std::string runner_error(const ProcessResult& result);

// Runs the child to its end; a child whose limits could not be set up skips the test.
#define STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(result)                                                    \
  do {                                                                                                 \
    if ((result).exit_code == ::studvane::support::k_child_setup_failed) GTEST_SKIP() << (result).err; \
  } while (false)

}  // namespace studvane::support
