/*
 * Runs the studvane-invoke program as a child process and checks its exit codes and output.
 * run_invoke collects the exit code, stdout and stderr. Answers go to stderr as one "ok JSON" or
 * "error JSON" line, while help goes to stdout. Help is checked against command_keys and
 * settings_override_keys. The RunnerFolders fixture builds a temporary root and starts a runner
 * there, first for an install under a thread limit and then with standard descriptors closed
 * during a held download.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/collections.hpp"
#include "core/commands.hpp"
#include "core/download_links.hpp"
#include "core/settings.hpp"
#include "support/child_process.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using support::Child;
using support::ChildLimits;
using support::read_file;
using support::run_invoke;
using support::write_file;

// Command names are case-sensitive, and an unknown command exits 1. An array argument is reported
// the same way as a missing key. A JSON argument given to a command that reads no keys is ignored.
TEST(Invoke, AnswersAndRefusals) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"get_current_version"}, 0, "ok \"1.5.0\"\n"},
      {{"Get_current_version"}, 1, "error \"Command Get_current_version not found\"\n"},
      {{"log_message", "{}"},
       1,
       "error \"invalid args `message` for command `log_message`: command log_message missing required key "
       "message\"\n"},
      {{"log_message", "[1,2]"},
       1,
       "error \"invalid args `message` for command `log_message`: command log_message missing required key "
       "message\"\n"},
      {{"get_current_version", "\"any json\""}, 0, "ok \"1.5.0\"\n"},
  };
  for (const auto& c : cases) {
    const auto run = run_invoke(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
}

// Each of these must exit 2 with the usage text. They are: no arguments, unparsable JSON,
// --settings with no file, a missing settings file, a settings file that parses but is the array
// "[1]", unknown options, and an option where the command should be.
TEST(Invoke, UsageErrorsExitWithTwo) {
  support::TempDir dir;
  support::write_file(dir / "bad.json", "[1]");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{},
                                             {"log_message", "{not json"},
                                             {"--settings"},
                                             {"--settings", (dir / "missing.json").string(), "get_current_version"},
                                             {"--settings", (dir / "bad.json").string(), "get_current_version"},
                                             {"--bogus"},
                                             {"-x", "get_current_version"},
                                             {"--settings", (dir / "bad.json").string(), "--verbose"}}) {
    const auto run = run_invoke(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("usage: studvane-invoke"), std::string::npos) << run.err;
  }
}

// The help names the usage, every command with the keys it reads, and every member a settings
// file may replace.
TEST(Invoke, HelpListsCommandsAndSettings) {
  for (const std::string option : {"--help", "-h"}) {
    const auto run = run_invoke({option});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Help goes to stdout with stderr left empty, unlike a usage error.
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("usage: studvane-invoke [--settings FILE] COMMAND [ARGS_JSON]\n")) << run.out;
    for (const auto& [name, keys] : command_keys()) {
      // Each line is two spaces, the name padded to 32 columns, then the keys or "(none)". For
      // example, install_collection has 18 characters and gets 14 spaces, as the literal below
      // shows.
      const std::string listed = fmt::format("\n  {:<32}{}\n", name, keys.empty() ? "(none)" : keys);
      EXPECT_NE(run.out.find(listed), std::string::npos) << name;
    }
    // This pins one line literally, so a format change in the line above cannot pass just because
    // both sides changed together.
    EXPECT_NE(run.out.find("  install_collection              collectionName, installDirectory\n"), std::string::npos);
    for (const auto key : settings_override_keys()) EXPECT_NE(run.out.find(key), std::string::npos) << key;
  }
}

// A game folder with a bundle in it, a Collections folder beside the runner's working folder.
class RunnerFolders : public ::testing::Test {
 public:
  fs::path work() const { return m_root / "work"; }
  fs::path game() const { return m_root / "game"; }
  fs::path bundle() const { return game() / k_bundle_file_name; }
  fs::path backup() const { return game() / k_backup_file_name; }
  std::vector<std::string> game_files() const { return support::file_names(game()); }
  // The old bundle is 300,000 bytes of 'O'.
  const std::string m_old_bundle = std::string(300'000, 'O');
  // A download must be at least 1 MB.
  const std::string m_new_bundle = std::string(1'200'000, 'N');

  // Empties the game folder and writes back the old bundle, so every case starts from the same
  // state.
  void game_state() {
    for (const auto& e : fs::directory_iterator(game())) fs::remove(e.path());
    write_file(bundle(), m_old_bundle);
  }
  Child start(const fs::path& program, const std::vector<std::string>& args, const ChildLimits& limits) const {
    return Child::start(program, args, work(), support::runner_environment(m_root, m_root / "tmp"), limits);
  }
  std::string install_args(const std::string& name) const {
    return nlohmann::json{{"collectionName", name}, {"installDirectory", game().string()}}.dump();
  }

  support::TempDir m_dir;
  // The root is resolved to its canonical path once, so the paths handed to the child and those
  // compared against it share one form.
  fs::path m_root = fs::canonical(m_dir.path());
  // Members are initialized in declaration order, so m_dir exists before m_root is resolved and
  // all four folders exist before any test body runs.
  bool m_made = fs::create_directories(m_root / "work" / "Collections") && fs::create_directories(m_root / "game") &&
                fs::create_directories(m_root / "home") && fs::create_directories(m_root / "tmp");
};

// Threads count against the user's task limit over the whole machine, so the child runs as a user
// that no account and no other test uses: other tests run as nobody at the same time.
TEST_F(RunnerFolders, InstallsUnderATaskLimit) {
  constexpr uid_t k_nobody = 61913;
  constexpr gid_t k_nogroup = 61913;
  // Only root can run the child as another user.
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  const fs::path runner = support::runner_for_other_users(m_root);
  write_file(work() / "Collections" / "Boots" / k_bundle_file_name, m_new_bundle);
  // The other user needs to write in the game and tmp folders.
  for (const auto& folder : {game(), m_root / "tmp"}) ASSERT_EQ(::chown(folder.c_str(), k_nobody, k_nogroup), 0);

  // 2: the main thread and one more.
  for (const std::uint64_t limit : {2, 3, 4, 5, 6}) {
    SCOPED_TRACE(limit);
    game_state();
    // game_state writes the bundle as root on every case, so ownership is handed over again so
    // that the child can rename it to the backup.
    ASSERT_EQ(::chown(bundle().c_str(), k_nobody, k_nogroup), 0);
    ChildLimits limits;
    limits.run_as = std::pair{k_nobody, k_nogroup};
    limits.process_limit = limit;
    const auto r = start(runner, {"install_collection", install_args("Boots")}, limits).wait();
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err,
              "ok {\"success\":true,\"message\":\"Successfully installed collection: Boots\","
              "\"installed_collection\":\"Boots\"}\n");
    // EXPECT_TRUE on == keeps a failure from printing megabyte-sized strings.
    EXPECT_TRUE(read_file(bundle()) == m_new_bundle);
    EXPECT_TRUE(fs::exists(backup()) && read_file(backup()) == m_old_bundle);
  }
}

// With a standard descriptor closed, the files and sockets the runner opens would take it and
// receive its diagnostic lines (fd 1) or its event lines (fd 2). The download is held while the
// runner waits on its socket, so the test can see what each standard descriptor is then.
TEST_F(RunnerFolders, ClosedStandardDescriptorsTakeNothing) {
  constexpr std::string_view k_key = "descriptor key";
  // arrived is opened once the request reaches the handler, and release lets the handler answer. A
  // fresh Hold is made for each case under the mutex because the server thread reads it.
  struct Hold {
    support::Gate arrived;
    support::Gate release;
  };
  std::mutex mutex;
  std::shared_ptr<Hold> hold;
  support::LoopbackServer server;
  server.server().Get("/bundle", [&](const httplib::Request&, httplib::Response& res) {
    const auto held = [&] {
      std::lock_guard lock(mutex);
      return hold;
    }();
    held->arrived.open();
    // The handler waits at most 30 s, so a case that never releases cannot hold the server
    // forever.
    held->release.wait(std::chrono::seconds(30));
    res.set_content(m_new_bundle, "application/octet-stream");
  });
  server.start();
  // The Remote folder holds no bundle, so the download is the only source for this install.
  fs::create_directories(work() / "Collections" / "Remote");
  const std::string settings =
      nlohmann::json{
          {"file_host_domain", "mediafire.com"},
          {"link_key", k_key},
          {"download_links",
           nlohmann::json::array({nlohmann::json::array({"Remote", encipher_link(server.url("/bundle"), k_key)})})}}
          .dump();
  write_file(work() / "settings.json", settings);

  // Every set here closes 1 or 2; 0 appears only alongside them.
  const std::vector<int> cases[] = {{1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    game_state();
    {
      std::lock_guard lock(mutex);
      hold = std::make_shared<Hold>();
    }
    ChildLimits limits;
    limits.closed_descriptors = closed;
    auto child = start(
        STUDVANE_INVOKE_PATH,
        {"--settings", (work() / "settings.json").string(), "install_collection", install_args("Remote")}, limits);
    // Waiting until the request arrives means the child is inside the download, with its sockets
    // and files open.
    const bool arrived = hold->arrived.wait(std::chrono::seconds(30));
    for (const int fd : closed) {
      std::error_code ec;
      // The /proc/PID/fd/N link shows what the descriptor refers to. Each closed descriptor must
      // be /dev/null, which means the runner filled it before opening anything else.
      const auto target = fs::read_symlink(fmt::format("/proc/{}/fd/{}", child.pid(), fd), ec);
      EXPECT_EQ(target.string(), "/dev/null") << "fd " << fd << ": " << ec.message();
    }
    hold->release.open();
    const auto r = child.wait();
    // This is asserted only after wait, so the child is reaped even when it never arrived.
    ASSERT_TRUE(arrived) << r.err;

    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(bundle()) == m_new_bundle) << fs::file_size(bundle()) << " bytes";
    EXPECT_TRUE(read_file(backup()) == m_old_bundle) << fs::file_size(backup()) << " bytes";
    EXPECT_EQ(game_files(), (std::vector<std::string>{k_bundle_file_name.data(), k_backup_file_name.data()}));
    // The settings file is unchanged, so nothing was written into it through a reused descriptor.
    EXPECT_EQ(read_file(work() / "settings.json"), settings);
    const auto lines = support::split_lines(r.err);
    // With fd 2 closed the answer line goes to /dev/null and err is empty; otherwise the last line
    // is the answer.
    if (std::find(closed.begin(), closed.end(), 2) == closed.end()) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(),
                "ok {\"success\":true,\"message\":\"Successfully downloaded and installed collection: Remote\","
                "\"installed_collection\":\"Remote\"}");
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace studvane
