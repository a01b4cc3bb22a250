// Faults while a collection is installed, restored or removed from the local Collections folder:
// the disk refusing writes, a read-only game folder, the process killed mid-copy. After each the
// game's bundle and its backup are whole files: the old ones or the new ones.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/collections.hpp"
#include "core/file_replace.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ChildLimits;
using testing::ProcessResult;
using testing::read_file;
using testing::write_file;

// Content that differs at every position between two seeds, so a mix or a cut shows.
std::string bundle_content(char seed, std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 61);
  return content;
}

ChildLimits file_size_limit(std::uint64_t bytes) {
  ChildLimits limits;
  limits.file_size_limit = bytes;
  return limits;
}

class FaultInstall : public ::testing::Test {
 public:
  fs::path work() const { return m_root / "work"; }
  fs::path game() const { return m_root / "game"; }
  fs::path bundle() const { return game() / k_bundle_file_name; }
  fs::path backup() const { return game() / k_backup_file_name; }
  fs::path collection_bundle(const std::string& name) const {
    return work() / "Collections" / name / k_bundle_file_name;
  }

  ProcessResult run(const std::string& command, const nlohmann::json& args, const ChildLimits& limits = {}) {
    return start(command, args, limits).wait();
  }
  Child start(const std::string& command, const nlohmann::json& args, const ChildLimits& limits = {}) {
    return Child::start(m_program, {command, args.dump()}, work(),
                        {{"HOME", (m_root / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt},
                         {"TMPDIR", (m_root / "tmp").string()}},
                        limits);
  }
  nlohmann::json install_args(const std::string& name) const {
    return {{"collectionName", name}, {"installDirectory", game().string()}};
  }
  std::vector<std::string> game_files() const { return testing::file_names(game()); }

  fs::path m_program = STUDVANE_INVOKE_PATH;
  testing::TempDir m_dir;
  fs::path m_root = fs::canonical(m_dir.path());
  bool m_made = fs::create_directories(m_root / "work" / "Collections") && fs::create_directories(m_root / "game") &&
                fs::create_directories(m_root / "home") && fs::create_directories(m_root / "tmp");
};

TEST_F(FaultInstall, FileSizeLimitRefusesTheCopy) {
  const std::string old_bundle = bundle_content('A', 2'000'000);
  const std::string new_bundle = bundle_content('a', 3'000'000);
  write_file(collection_bundle("Big"), new_bundle);

  struct Case {
    std::uint64_t limit;
    std::string out;
    bool backup_made;
  };
  const Case cases[] = {
      // The backup fits, the new bundle does not.
      {2'500'000, "", true},
      // Neither fits: the backup is only a warning, the install still fails on the copy.
      {1'000'000, "Warning: Could not create backup: File too large\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    write_file(bundle(), old_bundle);
    fs::remove(backup());
    const auto r = run("install_collection", install_args("Big"), file_size_limit(c.limit));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(testing::runner_error(r), "Error copying bundle file: File too large");
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(read_file(bundle()) == old_bundle);
    if (c.backup_made) {
      EXPECT_TRUE(read_file(backup()) == old_bundle);
      EXPECT_EQ(game_files(), (std::vector<std::string>{k_bundle_file_name.data(), k_backup_file_name.data()}));
    } else {
      EXPECT_EQ(game_files(), std::vector<std::string>{k_bundle_file_name.data()});
    }
  }
}

TEST_F(FaultInstall, FileSizeLimitDuringRestoreAndRemove) {
  const std::string old_bundle = bundle_content('A', 2'000'000);
  const std::string old_backup = bundle_content('B', 3'000'000);
  write_file(collection_bundle("Restore"), bundle_content('r', 3'000'000));
  write_file(bundle(), old_bundle);
  write_file(backup(), old_backup);

  auto r = run("restore_original", {{"installDirectory", game().string()}}, file_size_limit(2'500'000));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(testing::runner_error(r), "Error copying restore bundle: File too large");
  EXPECT_TRUE(read_file(bundle()) == old_bundle);
  EXPECT_TRUE(read_file(backup()) == old_bundle);

  // Putting the backup back fails too: the bundle stays and so does the backup.
  write_file(backup(), old_backup);
  r = run("remove_installed_collection", {{"installDirectory", game().string()}}, file_size_limit(2'500'000));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(testing::runner_error(r), "Error restoring backup: File too large");
  EXPECT_TRUE(read_file(bundle()) == old_bundle);
  EXPECT_TRUE(read_file(backup()) == old_backup);
  EXPECT_EQ(game_files(), (std::vector<std::string>{k_bundle_file_name.data(), k_backup_file_name.data()}));
}

TEST_F(FaultInstall, ReadOnlyGameFolder) {
  write_file(collection_bundle("Boots"), "boots bundle");
  write_file(collection_bundle("Restore"), "game's own bundle");
  write_file(bundle(), "installed bundle");
  write_file(backup(), "earlier backup");
  ChildLimits read_only;
  read_only.read_only_folder = game();

  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
    std::string out;
  };
  const std::string warning = "Warning: Could not create backup: Read-only file system\n";
  const Case cases[] = {
      {"install_collection", install_args("Boots"), "Error copying bundle file: Read-only file system", warning},
      {"restore_original", {{"installDirectory", game().string()}},
       "Error copying restore bundle: Read-only file system", warning},
      {"remove_installed_collection", {{"installDirectory", game().string()}},
       "Error restoring backup: Read-only file system", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto r = run(c.command, c.args, read_only);
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(testing::runner_error(r), c.error);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file(bundle()), "installed bundle");
    EXPECT_EQ(read_file(backup()), "earlier backup");
    EXPECT_EQ(game_files(), (std::vector<std::string>{k_bundle_file_name.data(), k_backup_file_name.data()}));
  }

  // Without a backup, removing deletes the bundle: refused as well.
  fs::remove(backup());
  auto r = run("remove_installed_collection", {{"installDirectory", game().string()}}, read_only);
  EXPECT_EQ(testing::runner_error(r), "Error removing bundle: Read-only file system");
  EXPECT_EQ(read_file(bundle()), "installed bundle");

  // A game folder that does not exist yet under a read-only parent.
  r = run("install_collection",
          {{"collectionName", "Boots"}, {"installDirectory", (game() / "aa" / "StandaloneWindows64").string()}},
          read_only);
  EXPECT_EQ(testing::runner_error(r), "Error creating install directory: Read-only file system");
  EXPECT_EQ(game_files(), std::vector<std::string>{k_bundle_file_name.data()});
}

// A game folder the user may not add files to, holding files the user may write. Checked as an
// ordinary user: root ignores permission bits.
TEST_F(FaultInstall, GameFolderThatTakesNoNewFiles) {
  constexpr uid_t k_nobody = 65534;
  constexpr gid_t k_nogroup = 65534;
  const bool root = ::geteuid() == 0;
  ChildLimits as_user;
  if (root) {
    as_user.run_as = std::pair{k_nobody, k_nogroup};
    m_program = testing::runner_for_other_users(m_root);
  }
  write_file(collection_bundle("Boots"), "boots bundle");
  write_file(collection_bundle("Restore"), "game's own bundle");
  const auto writable = [&](const fs::path& file, const std::string& content) {
    write_file(file, content);
    if (root && ::chown(file.c_str(), k_nobody, k_nogroup) != 0) FAIL() << "chown";
  };
  const auto lock_folder = [&] { fs::permissions(game(), fs::perms::owner_read | fs::perms::owner_exec |
                                                         fs::perms::group_read | fs::perms::group_exec |
                                                         fs::perms::others_read | fs::perms::others_exec); };
  const auto unlock_folder = [&] { fs::permissions(game(), fs::perms::owner_all, fs::perm_options::add); };

  struct Case {
    std::string command;
    nlohmann::json args;
    bool with_backup;
    std::string answer;
    std::string out;
    std::string bundle_after;
    std::optional<std::string> backup_after;
  };
  const nlohmann::json folder = {{"installDirectory", game().string()}};
  const std::string no_backup = "Warning: Could not create backup: Permission denied\n";
  const std::string restored = "\"Successfully restored original bundle\"";
  const Case cases[] = {
      {"install_collection", install_args("Boots"), false,
       R"({"success":true,"message":"Successfully installed collection: Boots","installed_collection":"Boots"})",
       no_backup, "boots bundle", std::nullopt},
      {"install_collection", install_args("Boots"), true,
       R"({"success":true,"message":"Successfully installed collection: Boots","installed_collection":"Boots"})", "",
       "boots bundle", "installed bundle"},
      {"restore_original", folder, true, restored, "", "game's own bundle", "installed bundle"},
      // The backup goes back; deleting it is refused, which changes nothing of the answer.
      {"remove_installed_collection", folder, true, restored, "", "earlier backup", "earlier backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (c.with_backup ? " with a backup" : ""));
    unlock_folder();
    fs::remove(backup());
    writable(bundle(), "installed bundle");
    if (c.with_backup) writable(backup(), "earlier backup");
    lock_folder();
    const auto r = run(c.command, c.args, as_user);
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    EXPECT_EQ(r.err, "ok " + c.answer + "\n");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file(bundle()), c.bundle_after);
    EXPECT_EQ(fs::exists(backup()) ? std::optional(read_file(backup())) : std::nullopt, c.backup_after);
  }

  // Files the user may not write, or may not create, are still refused.
  unlock_folder();
  fs::remove(backup());
  writable(bundle(), "installed bundle");
  fs::permissions(bundle(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  lock_folder();
  auto r = run("install_collection", install_args("Boots"), as_user);
  EXPECT_EQ(testing::runner_error(r), "Error copying bundle file: Permission denied");
  EXPECT_EQ(read_file(bundle()), "installed bundle");
  unlock_folder();
  fs::remove(bundle());
  lock_folder();
  r = run("install_collection", install_args("Boots"), as_user);
  EXPECT_EQ(testing::runner_error(r), "Error copying bundle file: Permission denied");
  EXPECT_TRUE(game_files().empty());
  unlock_folder();
}

TEST_F(FaultInstall, KilledDuringTheCopies) {
  const std::string previous_backup = bundle_content('P', 1'500'000);
  const std::string old_bundle = bundle_content('O', 24'000'000);
  const std::string new_bundle = bundle_content('N', 64'000'000);
  write_file(collection_bundle("Big"), new_bundle);
  const std::string backup_copy = "." + std::string(k_backup_file_name) + ".partial-";
  const std::string final_copy = "." + std::string(k_bundle_file_name) + ".partial-";

  int killed_in_backup = 0;
  int killed_in_final = 0;
  int finished = 0;
  for (const auto& phase : {backup_copy, final_copy}) {
    for (const int delay_ms : {0, 1, 3, 10, 30, 60, 100, 200}) {
      SCOPED_TRACE(fmt::format("{} +{} ms", phase, delay_ms));
      for (const auto& e : fs::directory_iterator(game())) fs::remove(e.path());
      write_file(bundle(), old_bundle);
      write_file(backup(), previous_backup);

      testing::FolderWatch watch(game());
      auto child = start("install_collection", install_args("Big"));
      ASSERT_TRUE(watch.wait_for(phase)) << "the copy never started: " << child.wait().err;
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      child.signal(SIGKILL);
      const auto r = child.wait();

      const std::string now_bundle = read_file(bundle());
      const std::string now_backup = read_file(backup());
      EXPECT_TRUE(now_bundle == old_bundle || now_bundle == new_bundle) << "bundle of " << now_bundle.size() << " bytes";
      EXPECT_TRUE(now_backup == previous_backup || now_backup == old_bundle)
          << "backup of " << now_backup.size() << " bytes";
      // The backup is whole before the final copy starts.
      if (phase == final_copy || now_bundle == new_bundle) {
        EXPECT_TRUE(now_backup == old_bundle);
      }
      if (r.exit_code == 128 + SIGKILL) {
        (phase == final_copy ? killed_in_final : killed_in_backup) += now_bundle == old_bundle ? 1 : 0;
      } else {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(now_bundle == new_bundle);
        ++finished;
      }
    }
  }
  // Otherwise the copies were too quick for the kills and nothing was shown.
  EXPECT_GT(killed_in_backup, 0);
  EXPECT_GT(killed_in_final, 0);
  RecordProperty("killed_in_backup", killed_in_backup);
  RecordProperty("killed_in_final", killed_in_final);
  RecordProperty("finished", finished);
}

// The mask is read while other threads create files, directly and through copies: none of the files
// gets a mode bit the mask forbids.
TEST(Umask, ReadWithoutChangingIt) {
  // Set only here, while this is the only thread.
  const mode_t before = ::umask(027);
  for (const mode_t mask : {mode_t{0}, mode_t{077}, mode_t{0222}, mode_t{027}}) {
    ::umask(mask);
    EXPECT_EQ(current_umask(), mask);
  }
  testing::TempDir dir;
  write_file(dir / "source", "bundle");

  std::atomic<bool> stop = false;
  std::atomic<int> wrong_masks = 0;
  std::atomic<int> wrong_modes = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      while (!stop) wrong_masks += current_umask() == 027 ? 0 : 1;
    });
  }
  std::vector<std::thread> creators;
  for (int i = 0; i < 2; ++i) {
    creators.emplace_back([&, i] {
      for (int n = 0; n < 3000; ++n) {
        const auto file = dir / fmt::format("file-{}-{}", i, n);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || (st.st_mode & 07777) != 0640) ++wrong_modes;
        if (fd >= 0) ::close(fd);
        ::unlink(file.c_str());
      }
    });
  }
  creators.emplace_back([&] {
    for (int n = 0; n < 300; ++n) {
      const auto file = dir / fmt::format("copy-{}", n);
      struct stat st {};
      if (!replace_file(dir / "source", file) || ::stat(file.c_str(), &st) != 0 || (st.st_mode & 07777) != 0640) {
        ++wrong_modes;
      }
      ::unlink(file.c_str());
    }
  });
  for (auto& t : creators) t.join();
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong_masks, 0);
  EXPECT_EQ(wrong_modes, 0);
  EXPECT_EQ(::umask(before), 027);
}

}  // namespace
}  // namespace studvane
