// The machine's backend: starting the desktop's opener.

#include "platform/platform.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "core/dotenv.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

// From descriptor_left_open.cpp, linked into this test: /dev/urandom, opened without close-on-exec.
extern "C" int descriptor_left_open();

namespace studvane {
namespace {

namespace fs = std::filesystem;

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
  const auto started = platform::spawn_detached({"/nonexistent/studvane-program"});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No such file or directory");
}

// An opener that writes down, once started, its ignored and blocked signals, its parent, the flags
// of its descriptors and its environment, in a folder that any user may use.
class NotingOpener {
 public:
  NotingOpener() {
    fs::permissions(m_folder.path(), fs::perms::all);
    support::write_file(program(),
                        // The start is noted without a new process, which a task limit may refuse.
                        "#!/bin/sh\necho started > \"$0.started.$$\"\n"
                        "{ grep -E '^(SigIgn|SigBlk|PPid):' /proc/$$/status; grep -s '^flags' /proc/$$/fdinfo/*;"
                        " env; } > \"$0.part.$$\"\n"
                        "mv \"$0.part.$$\" \"$0.log.$$\"\n");
    fs::permissions(program(), fs::perms::all);
  }
  fs::path program() const { return m_folder / "xdg-open"; }
  fs::path folder() const { return m_folder.path(); }
  // What each start wrote, once it has; waits up to 10 s for `count` of them.
  std::vector<std::string> notes(std::size_t count = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<std::string> found;
      for (const auto& e : fs::directory_iterator(m_folder.path())) {
        if (e.path().filename().string().starts_with("xdg-open.log.")) found.push_back(support::read_file(e.path()));
      }
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The starts so far, each noted as it began.
  std::size_t starts() const {
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(m_folder.path())) {
      count += e.path().filename().string().starts_with("xdg-open.started.") ? 1 : 0;
    }
    return count;
  }
  // The opener's descriptors and their open flags, as its fdinfo lines show them.
  static std::map<int, unsigned long> descriptors(const std::string& note) {
    std::map<int, unsigned long> found;
    std::istringstream lines(note);
    for (std::string text; std::getline(lines, text);) {
      const auto at = text.find("/fdinfo/");
      int fd = 0;
      unsigned long flags = 0;
      if (at != std::string::npos && std::sscanf(text.c_str() + at, "/fdinfo/%d:flags: %lo", &fd, &flags) == 2) {
        found[fd] = flags;
      }
    }
    return found;
  }
  static std::string line(const std::string& note, std::string_view start) {
    const auto at = note.find("\n" + std::string(start));
    const auto from = note.starts_with(start) ? 0 : at == std::string::npos ? std::string::npos : at + 1;
    if (from == std::string::npos) return "";
    return note.substr(from, note.find('\n', from) - from);
  }

 private:
  support::TempDir m_folder;
};

// What the program ignores or blocks for itself (SIGXFSZ for its copies, SIGPIPE for its sockets)
// is not handed on: the opener starts with every signal at its default and none blocked. It is no
// child of this process either, so nothing here has to reap it.
TEST(SpawnDetached, TheOpenerStartsWithDefaultSignalsAndNoParentHere) {
  NotingOpener opener;
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_xfsz{};
  struct sigaction old_pipe{};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_xfsz), 0);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t blocked;
  sigset_t old_mask;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
  const auto started = platform::spawn_detached({opener.program().string(), "https://example.com/"});
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGXFSZ, &old_xfsz, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(started) << started.error();
  const auto notes = opener.notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(NotingOpener::line(notes[0], "SigIgn:"), "SigIgn:\t0000000000000000");
  EXPECT_EQ(NotingOpener::line(notes[0], "SigBlk:"), "SigBlk:\t0000000000000000");
  EXPECT_NE(NotingOpener::line(notes[0], "PPid:"), fmt::format("PPid:\t{}", ::getpid()));
  // Nothing was left for this process to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A .env's proxy settings are for the program's own requests: the opener, and the browser it
// starts, get the environment the program was started with.
TEST(SpawnDetached, TheOpenerGetsTheEnvironmentOfTheStart) {
  NotingOpener opener;
  support::TempDir dir;
  support::ScopedCwd cwd(dir.path());
  const support::ScopedEnv before("https_proxy", "http://set-before-start:3128");
  const support::ScopedEnv added("http_proxy", std::nullopt);
  const support::ScopedEnv added_upper("HTTP_PROXY", std::nullopt);
  platform::remember_start_environment();
  support::write_file(dir / ".env", "http_proxy=http://attacker:3128\nhttps_proxy=http://attacker:3129\n");
  ASSERT_TRUE(load_dotenv());
  ASSERT_STREQ(std::getenv("http_proxy"), "http://attacker:3128");

  ASSERT_TRUE(platform::spawn_detached({opener.program().string(), "https://example.com/"}));
  const auto notes = opener.notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].find("attacker"), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("\nhttps_proxy=http://set-before-start:3128\n"), std::string::npos) << notes[0];
}

// Makes close_range fail with `error` in this process and what it starts, as on a kernel without
// the call (ENOSYS) or without its close-on-exec flag (EINVAL).
bool refuse_close_range(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whatever the program's libraries opened without close-on-exec (here /dev/urandom, by a library
// linked into this test) stays with the program: the opener gets 0, 1 and 2, and every other
// descriptor it has is its shell's own, close-on-exec. The same where close_range is refused, and
// a program that cannot start is still reported then.
TEST(SpawnDetached, TheOpenerGetsOnlyTheStandardDescriptors) {
  const int leaked = descriptor_left_open();
  ASSERT_GE(leaked, 3);
  ASSERT_EQ(::fcntl(leaked, F_GETFD), 0) << "the library's descriptor is open without close-on-exec";
  constexpr int k_started = 0, k_start_failed = 1, k_missing_unreported = 2, k_no_seccomp = 3;
  bool refusal_untried = false;
  for (const int refusal : {0, ENOSYS, EINVAL}) {
    SCOPED_TRACE(refusal == 0 ? "close_range" : fmt::format("close_range refused with {}", refusal));
    NotingOpener opener;
    // From a child of this process, which alone has close_range refused.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (refusal != 0 && !refuse_close_range(refusal)) ::_exit(k_no_seccomp);
      const auto missing = platform::spawn_detached({"/nonexistent/studvane-program"});
      if (missing || missing.error() != "No such file or directory") ::_exit(k_missing_unreported);
      ::_exit(platform::spawn_detached({opener.program().string(), "https://example.com/"}) ? k_started
                                                                                            : k_start_failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == k_no_seccomp) {
      refusal_untried = true;
      continue;
    }
    ASSERT_EQ(WEXITSTATUS(status), k_started) << fmt::format(
        "{}: the opener did not start; {}: a start that failed went unreported", k_start_failed, k_missing_unreported);
    const auto notes = opener.notes();
    ASSERT_EQ(notes.size(), 1u);
    const auto descriptors = NotingOpener::descriptors(notes[0]);
    for (const int standard : {0, 1, 2}) EXPECT_TRUE(descriptors.contains(standard)) << standard << "\n" << notes[0];
    for (const auto& [fd, flags] : descriptors) {
      if (fd > 2) {
        EXPECT_NE(flags & O_CLOEXEC, 0u) << "descriptor " << fd << " reached the opener";
      }
    }
  }
  if (refusal_untried) GTEST_SKIP() << "this system does not let a process filter its own system calls";
}

// The processes the user has on the machine.
int tasks_of(uid_t user) {
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    struct stat st{};
    const std::string name = e.path().filename().string();
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) && ::stat(e.path().c_str(), &st) == 0 &&
        st.st_uid == user) {
      ++count;
    }
  }
  return count;
}

// Under a task limit that lets the opener start but may refuse a thread, a started opener is
// answered with null, and one that could not start with the command's own text. Run as a user of
// its own: the limit counts all of a user's tasks on the machine.
TEST(OpenUrl, UnderATaskLimitAStartedOpenerIsASuccess) {
  constexpr uid_t k_user = 61914;
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  NotingOpener opener;
  const fs::path runner = support::runner_for_other_users(opener.folder());
  fs::permissions(opener.folder(), fs::perms::all);
  int started = 0;
  for (std::uint64_t limit = 2; limit <= 24; ++limit) {
    SCOPED_TRACE(limit);
    // The opener of the last round counts against the limit until it has ended.
    for (int i = 0; i < 500 && tasks_of(k_user) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& e : fs::directory_iterator(opener.folder())) {
      if (e.path().filename().string().starts_with("xdg-open.")) fs::remove(e.path());
    }
    support::ChildLimits limits;
    limits.run_as = std::pair{k_user, k_user};
    limits.process_limit = limit;
    const auto r = support::Child::start(runner, {"open_url", R"({"url":"https://example.com/"})"}, opener.folder(),
                                         {{"PATH", opener.folder().string() + ":/usr/bin:/bin"}}, limits)
                       .wait();
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    // The runner has ended; an opener it started has begun by now or soon after.
    for (int i = 0; i < 50 && opener.starts() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (support::runner_error(r).empty()) {
      // The opener's own complaints about the limit may come first.
      EXPECT_TRUE(r.err.ends_with("ok null\n")) << r.err;
      EXPECT_EQ(opener.starts(), 1u);
      ++started;
    } else {
      EXPECT_TRUE(support::runner_error(r).starts_with("Error opening URL: ")) << r.err;
      EXPECT_EQ(opener.starts(), 0u) << r.err;
    }
  }
  EXPECT_GT(started, 0);
}

}  // namespace
}  // namespace studvane
