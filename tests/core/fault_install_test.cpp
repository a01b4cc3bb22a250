// Faults while a collection is installed, restored or removed from the local Collections folder:
// the disk refusing writes, a read-only game folder, the process killed mid-copy, installs at the
// same time. After each the game's bundle and its backup are whole files: the old ones or the new
// ones.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/collections.hpp"
#include "core/file_replace.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using support::Child;
using support::ChildLimits;
using support::ProcessResult;
using support::read_file;
using support::write_file;

// Waits until the child has the file open, that is, has begun to copy from it; false once the
// child has ended.
bool wait_until_open(Child& child, const fs::path& file) {
  while (!child.ended()) {
    const auto files = child.open_files();
    if (std::find(files.begin(), files.end(), file) != files.end()) return true;
  }
  return false;
}

// Sets the file's last change back, as a copy left behind long ago would have it.
void make_old(const fs::path& file) { fs::last_write_time(file, fs::last_write_time(file) - std::chrono::minutes(2)); }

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
    return Child::start(m_program, {command, args.dump()}, work(), support::runner_environment(m_root, m_root / "tmp"),
                        limits);
  }
  // The runner with the fault library preloaded (see support/fault_preload.cpp).
  ProcessResult run_with_faults(const std::string& command, const nlohmann::json& args,
                                const std::map<std::string, std::string>& faults) {
    return Child::start(m_program, {command, args.dump()}, work(),
                        support::faulty_runner_environment(m_root, m_root / "tmp", faults))
        .wait();
  }
  // Runs a shell script as a child under the limits, given the disk, the folder of the game's files,
  // the runner, the command's arguments and a folder for what it leaves, as $1 to $5.
  ProcessResult run_on_disk(const std::string& script, const fs::path& disk, const fs::path& seed,
                            const nlohmann::json& args, const fs::path& out, const ChildLimits& limits) const {
    return Child::start(
               "/bin/sh",
               {"-c", script, "sh", disk.string(), seed.string(), m_program.string(), args.dump(), out.string()},
               work(), {{"HOME", (m_root / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt}}, limits)
        .wait();
  }
  // Runs one command on a memory-backed disk of `bytes` of its own, with the files of seed/ copied
  // into its game folder, which `installDirectory` is added to the arguments as; the printed lines,
  // the answer and the game folder's files afterwards are left in out/ ("printed", "answer").
  ProcessResult run_on_small_disk(const std::string& command, nlohmann::json args, std::uint64_t bytes) const {
    const fs::path disk = m_root / "disk";
    fs::create_directories(disk);
    fs::create_directories(m_root / "out");
    ChildLimits limits;
    limits.small_disk = {disk, bytes};
    args["installDirectory"] = (disk / "game").string();
    const std::string script = R"(mkdir "$1/game" && cp "$2"/* "$1/game/" &&
"$3" )" + command + R"( "$4" > "$5/printed" 2> "$5/answer"; cp "$1/game"/* "$5/")";
    return run_on_disk(script, disk, m_root / "seed", args, m_root / "out", limits);
  }
  nlohmann::json install_args(const std::string& name) const {
    return {{"collectionName", name}, {"installDirectory", game().string()}};
  }
  std::vector<std::string> game_files() const { return support::file_names(game()); }

  // Children that run as an ordinary user when the test runs as root, which ignores permission bits.
  ChildLimits as_user() {
    ChildLimits limits;
    if (::geteuid() == 0) {
      limits.run_as = std::pair{k_nobody, k_nogroup};
      m_program = support::runner_for_other_users(m_root);
    }
    return limits;
  }
  // A file that such a child may write.
  static void writable(const fs::path& file, const std::string& content) {
    write_file(file, content);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(file.c_str(), k_nobody, k_nogroup), 0) << file;
    }
  }
  // A folder that takes no new files from such a child.
  static void lock_folder(const fs::path& folder) {
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  static void unlock_folder(const fs::path& folder) {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
  }

  static constexpr uid_t k_nobody = 65534;
  static constexpr gid_t k_nogroup = 65534;
  fs::path m_program = STUDVANE_INVOKE_PATH;
  support::TempDir m_dir;
  fs::path m_root = make_root(m_dir.path());

  static fs::path make_root(const fs::path& folder) {
    const auto root = fs::canonical(folder);
    for (const auto* sub : {"work/Collections", "game", "home", "tmp"}) fs::create_directories(root / sub);
    return root;
  }
};

TEST_F(FaultInstall, FileSizeLimitRefusesTheCopy) {
  const std::string old_bundle = support::patterned_content('A', 2'000'000);
  const std::string new_bundle = support::patterned_content('a', 3'000'000);
  write_file(collection_bundle("Big"), new_bundle);

  struct Case {
    std::uint64_t limit;
    bool bundle_has_another_name;
    std::string out;
    bool backup_made;
  };
  const Case cases[] = {
      // The backup fits, the new bundle does not.
      {2'500'000, false, "", true},
      // A backup that is a second name of the bundle writes nothing.
      {1'000'000, false, "", true},
      // A bundle with another name is copied: the backup is only a warning, and the install still
      // fails on the copy.
      {1'000'000, true, "Warning: Could not create backup: File too large\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes{}", c.limit, c.bundle_has_another_name ? ", bundle with another name" : ""));
    fs::remove(bundle());
    fs::remove(backup());
    fs::remove(m_root / "another name");
    write_file(bundle(), old_bundle);
    if (c.bundle_has_another_name) fs::create_hard_link(bundle(), m_root / "another name");
    const auto r = run("install_collection", install_args("Big"), file_size_limit(c.limit));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(support::runner_error(r), "Error copying bundle file: File too large");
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
  const std::string old_bundle = support::patterned_content('A', 2'000'000);
  const std::string old_backup = support::patterned_content('B', 3'000'000);
  write_file(collection_bundle("Restore"), support::patterned_content('r', 3'000'000));
  write_file(bundle(), old_bundle);
  write_file(backup(), old_backup);

  auto r = run("restore_original", {{"installDirectory", game().string()}}, file_size_limit(2'500'000));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(support::runner_error(r), "Error copying restore bundle: File too large");
  EXPECT_TRUE(read_file(bundle()) == old_bundle);
  EXPECT_TRUE(read_file(backup()) == old_bundle);

  // Putting the backup back is a rename, which writes nothing: no limit stops it. The backup is a
  // hard link of the bundle now, so it is made anew.
  fs::remove(backup());
  write_file(backup(), old_backup);
  r = run("remove_installed_collection", {{"installDirectory", game().string()}}, file_size_limit(2'500'000));
  EXPECT_EQ(r.err, "ok \"Successfully restored original bundle\"\n");
  EXPECT_TRUE(read_file(bundle()) == old_backup);
  EXPECT_EQ(game_files(), std::vector<std::string>{k_bundle_file_name.data()});

  // Where the rename is refused (the backup is a link), the copy is still limited: the bundle stays
  // and so does the backup.
  write_file(m_root / "home" / "backup", old_backup);
  fs::create_symlink(m_root / "home" / "backup", backup());
  r = run("remove_installed_collection", {{"installDirectory", game().string()}}, file_size_limit(2'500'000));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(support::runner_error(r), "Error restoring backup: File too large");
  EXPECT_TRUE(read_file(bundle()) == old_backup);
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
      {"restore_original",
       {{"installDirectory", game().string()}},
       "Error copying restore bundle: Read-only file system",
       warning},
      {"remove_installed_collection",
       {{"installDirectory", game().string()}},
       "Error restoring backup: Read-only file system",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto r = run(c.command, c.args, read_only);
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(support::runner_error(r), c.error);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file(bundle()), "installed bundle");
    EXPECT_EQ(read_file(backup()), "earlier backup");
    EXPECT_EQ(game_files(), (std::vector<std::string>{k_bundle_file_name.data(), k_backup_file_name.data()}));
  }

  // Without a backup, removing deletes the bundle: refused as well.
  fs::remove(backup());
  auto r = run("remove_installed_collection", {{"installDirectory", game().string()}}, read_only);
  EXPECT_EQ(support::runner_error(r), "Error removing bundle: Read-only file system");
  EXPECT_EQ(read_file(bundle()), "installed bundle");

  // A game folder that does not exist yet under a read-only parent.
  r = run("install_collection",
          {{"collectionName", "Boots"}, {"installDirectory", (game() / "aa" / "StandaloneWindows64").string()}},
          read_only);
  EXPECT_EQ(support::runner_error(r), "Error creating install directory: Read-only file system");
  EXPECT_EQ(game_files(), std::vector<std::string>{k_bundle_file_name.data()});
}

// A game folder the user may not add files to, holding files the user may write. Checked as an
// ordinary user: root ignores permission bits.
TEST_F(FaultInstall, GameFolderThatTakesNoNewFiles) {
  const ChildLimits user = as_user();
  write_file(collection_bundle("Boots"), "boots bundle");
  write_file(collection_bundle("Restore"), "game's own bundle");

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
    unlock_folder(game());
    fs::remove(backup());
    writable(bundle(), "installed bundle");
    if (c.with_backup) writable(backup(), "earlier backup");
    lock_folder(game());
    const auto r = run(c.command, c.args, user);
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    EXPECT_EQ(r.err, "ok " + c.answer + "\n");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file(bundle()), c.bundle_after);
    EXPECT_EQ(fs::exists(backup()) ? std::optional(read_file(backup())) : std::nullopt, c.backup_after);
  }

  // Files the user may not write, or may not create, are still refused.
  unlock_folder(game());
  fs::remove(backup());
  writable(bundle(), "installed bundle");
  fs::permissions(bundle(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  lock_folder(game());
  auto r = run("install_collection", install_args("Boots"), user);
  EXPECT_EQ(support::runner_error(r), "Error copying bundle file: Permission denied");
  EXPECT_EQ(read_file(bundle()), "installed bundle");
  unlock_folder(game());
  fs::remove(bundle());
  lock_folder(game());
  r = run("install_collection", install_args("Boots"), user);
  EXPECT_EQ(support::runner_error(r), "Error copying bundle file: Permission denied");
  EXPECT_TRUE(game_files().empty());
  unlock_folder(game());
}

// The copies are killed at moments from their start on; the build's own disk and a memory-backed
// one. Each copy has a name only once it is whole, so the game folder never keeps one.
TEST_F(FaultInstall, KilledDuringTheCopies) {
  const std::string previous_backup = support::patterned_content('P', 1'500'000);
  const std::string old_bundle = support::patterned_content('O', 24'000'000);
  const std::string new_bundle = support::patterned_content('N', 64'000'000);
  const std::vector<std::string> bundle_and_backup = {k_bundle_file_name.data(), k_backup_file_name.data()};

  support::TempDir memory_disk = [] {
    support::ScopedEnv in_memory("TMPDIR", "/dev/shm");
    return support::TempDir();
  }();
  for (const auto& root : {m_root, make_root(memory_disk.path())}) {
    m_root = root;
    write_file(collection_bundle("Big"), new_bundle);
    int killed_in_backup = 0;
    int killed_in_final = 0;
    int left_whole = 0;
    for (const bool final_copy : {false, true}) {
      for (const int delay_ms : {0, 1, 3, 10, 30, 60, 100, 200}) {
        SCOPED_TRACE(fmt::format("{}: {} copy +{} ms", root.string(), final_copy ? "final" : "backup", delay_ms));
        for (const auto& e : fs::directory_iterator(game())) fs::remove(e.path());
        write_file(bundle(), old_bundle);
        write_file(backup(), previous_backup);

        // A copy done before the watch saw it (on a busy machine) is a run without a kill: it
        // must then have installed, as checked below.
        auto child = start("install_collection", install_args("Big"));
        if (wait_until_open(child, final_copy ? collection_bundle("Big") : bundle())) {
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          child.signal(SIGKILL);
        }
        const auto r = child.wait();

        const std::string now_bundle = read_file(bundle());
        const std::string now_backup = read_file(backup());
        EXPECT_TRUE(now_bundle == old_bundle || now_bundle == new_bundle)
            << "bundle of " << now_bundle.size() << " bytes";
        EXPECT_TRUE(now_backup == previous_backup || now_backup == old_bundle)
            << "backup of " << now_backup.size() << " bytes";
        // The backup is whole before the final copy starts.
        if (final_copy || now_bundle == new_bundle) {
          EXPECT_TRUE(now_backup == old_bundle);
        }
        // A kill in the instant between naming the whole copy (or the backup's second name of
        // the bundle) and renaming it leaves that name; the next install removes it once it is old.
        const auto names = game_files();
        for (const auto& name : names) {
          if (name.starts_with(".")) {
            const std::string left = read_file(game() / name);
            EXPECT_TRUE(left == new_bundle ||
                        (name.starts_with("." + std::string(k_backup_file_name)) && left == old_bundle))
                << name << " is cut";
            make_old(game() / name);
          }
        }
        if (names != bundle_and_backup) {
          ++left_whole;
          EXPECT_EQ(support::runner_error(run("install_collection", install_args("Big"))), "");
        }
        EXPECT_EQ(game_files(), bundle_and_backup);
        if (r.exit_code == 128 + SIGKILL) {
          (final_copy ? killed_in_final : killed_in_backup) += now_bundle == old_bundle ? 1 : 0;
        } else {
          EXPECT_EQ(r.exit_code, 0) << r.err;
          EXPECT_TRUE(now_bundle == new_bundle);
        }
      }
    }
    // Otherwise the copies were too quick for the kills and nothing was shown.
    EXPECT_GT(killed_in_backup, 0) << root;
    EXPECT_GT(killed_in_final, 0) << root;
    RecordProperty("left_whole", left_whole);
  }
}

// Copies left by a killed install are removed by the next one; a copy still locked by a live writer,
// one written less than a minute ago (its writer may not have locked it yet), a link and other
// names stay.
TEST_F(FaultInstall, LeftOverCopiesAreRemovedByTheNextInstall) {
  write_file(collection_bundle("Boots"), "new bundle");
  write_file(bundle(), "old bundle");
  const std::string prefix = "." + std::string(k_bundle_file_name) + ".partial-";
  write_file(game() / (prefix + "Left01"), "left by a kill");
  make_old(game() / (prefix + "Left01"));
  write_file(game() / (prefix + "Young1"), "just made, not locked yet");
  write_file(game() / (prefix + "Live01"), "being written");
  make_old(game() / (prefix + "Live01"));
  write_file(game() / (prefix + "Longer1"), "not a copy's name");
  write_file(game() / ".other.bundle.partial-Left02", "another file's copy");
  fs::create_symlink(collection_bundle("Boots"), game() / (prefix + "Link01"));
  const int live = ::open((game() / (prefix + "Live01")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  EXPECT_EQ(support::runner_error(run("install_collection", install_args("Boots"))), "");
  ::close(live);
  EXPECT_EQ(read_file(bundle()), "new bundle");
  EXPECT_EQ(game_files(), (std::vector<std::string>{prefix + "Link01", prefix + "Live01", prefix + "Longer1",
                                                    prefix + "Young1", ".other.bundle.partial-Left02",
                                                    k_bundle_file_name.data(), k_backup_file_name.data()}));
  EXPECT_EQ(read_file(collection_bundle("Boots")), "new bundle");
}

// The game bundle is the collection's bundle itself: nothing is copied, and nothing is cut.
TEST_F(FaultInstall, InPlaceOverTheSameFile) {
  const ChildLimits user = as_user();
  const fs::path boots = collection_bundle("Boots").parent_path();
  const auto install_boots = [&](const fs::path& folder) {
    return run("install_collection", {{"collectionName", "Boots"}, {"installDirectory", folder.string()}}, user);
  };
  const std::string installed =
      R"(ok {"success":true,"message":"Successfully installed collection: Boots","installed_collection":"Boots"})"
      "\n";
  const std::string no_backup = "Warning: Could not create backup: Permission denied\n";
  writable(collection_bundle("Boots"), "boots bundle");

  for (const bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    unlock_folder(game());
    fs::remove(bundle());
    symbolic ? fs::create_symlink(collection_bundle("Boots"), bundle())
             : fs::create_hard_link(collection_bundle("Boots"), bundle());
    lock_folder(game());
    const auto r = install_boots(game());
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    EXPECT_EQ(r.err, installed);
    EXPECT_EQ(r.out, no_backup);
    EXPECT_EQ(read_file(collection_bundle("Boots")), "boots bundle");
  }

  // The collection's own folder as the game folder.
  lock_folder(boots);
  const auto r = install_boots(boots);
  unlock_folder(boots);
  EXPECT_EQ(r.err, installed);
  EXPECT_EQ(r.out, no_backup);
  EXPECT_EQ(read_file(collection_bundle("Boots")), "boots bundle");
}

// A small disk with room for the new bundle but not for a backup of the old one: what does not fit
// fails before any byte of its file changes.
TEST_F(FaultInstall, InPlaceOnAFullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "a disk of its own and another user need root";
  constexpr std::size_t k_mib = 1 << 20;
  const std::string old_bundle = support::patterned_content('O', 20 * k_mib);
  const std::string old_backup = support::patterned_content('B', 2 * k_mib);
  const fs::path seed = m_root / "seed";
  const fs::path disk = m_root / "disk";
  const fs::path out = m_root / "out";
  write_file(seed / k_bundle_file_name, old_bundle);
  write_file(seed / k_backup_file_name, old_backup);
  fs::create_directories(disk);
  fs::create_directories(out);
  fs::permissions(out, fs::perms::all);
  ChildLimits limits = as_user();
  limits.small_disk = {disk, 24 * k_mib};
  // All in one child: the small disk exists only in its mount namespace.
  const std::string script = R"(mkdir "$1/game" && cp "$2"/* "$1/game/" && chmod 555 "$1/game" &&
"$3" install_collection "$4" > "$5/printed" 2> "$5/answer"; cp "$1/game"/* "$5/")";

  struct Case {
    std::string collection;
    std::size_t size;
    std::string error;
    std::string bundle_after;
  };
  const Case cases[] = {
      {"Small", 3 * k_mib, "", support::patterned_content('s', 3 * k_mib)},
      {"Large", 25 * k_mib, "Error copying bundle file: No space left on device", old_bundle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.collection);
    write_file(collection_bundle(c.collection), support::patterned_content('s', c.size));
    for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    const nlohmann::json args = {{"collectionName", c.collection}, {"installDirectory", (disk / "game").string()}};
    const auto r = run_on_disk(script, disk, seed, args, out, limits);
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ProcessResult answer{0, read_file(out / "printed"), read_file(out / "answer")};
    EXPECT_EQ(support::runner_error(answer), c.error) << answer.err;
    if (c.error.empty()) {
      EXPECT_TRUE(answer.err.starts_with("ok {\"success\":true")) << answer.err;
    }
    EXPECT_EQ(answer.out, "Warning: Could not create backup: No space left on device\n");
    EXPECT_TRUE(read_file(out / k_bundle_file_name) == c.bundle_after);
    EXPECT_TRUE(read_file(out / k_backup_file_name) == old_backup);
  }
}

// Two installs at once into a folder that takes no new files: each file ends up whole, one bundle
// or the other, never a mix of both.
TEST_F(FaultInstall, TwoInstallsInPlaceAtOnce) {
  const ChildLimits user = as_user();
  const std::string old_bundle = support::patterned_content('O', 16'000'000);
  const std::string one = support::patterned_content('a', 16'000'000);
  const std::string two = support::patterned_content('N', 16'000'000);
  write_file(collection_bundle("One"), one);
  write_file(collection_bundle("Two"), two);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    unlock_folder(game());
    writable(bundle(), old_bundle);
    writable(backup(), "earlier backup");
    lock_folder(game());
    auto first = start("install_collection", install_args("One"), user);
    auto second = start("install_collection", install_args("Two"), user);
    for (auto* child : {&first, &second}) {
      const auto r = child->wait();
      STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
      EXPECT_TRUE(r.err.starts_with("ok {\"success\":true")) << r.err;
    }
    const std::string now_bundle = read_file(bundle());
    const std::string now_backup = read_file(backup());
    EXPECT_TRUE(now_bundle == one || now_bundle == two) << "bundle of " << now_bundle.size() << " bytes";
    EXPECT_TRUE(now_backup == old_bundle || now_backup == one || now_backup == two)
        << "backup of " << now_backup.size() << " bytes";
  }
  unlock_folder(game());
}

// Bundles that are no regular file: nothing waits on a FIFO or reads an endless device, and nothing
// of the game's folder changes.
TEST_F(FaultInstall, BundlesThatAreNoRegularFile) {
  const fs::path restore_bundle = collection_bundle("Restore");
  fs::create_directories(restore_bundle.parent_path());
  const nlohmann::json folder = {{"installDirectory", game().string()}};
  struct Case {
    std::string name;
    std::string command;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"FIFO as the Restore bundle", "restore_original", [&] { ASSERT_EQ(::mkfifo(restore_bundle.c_str(), 0600), 0); },
       "Restore bundle file not found"},
      {"/dev/zero as the Restore bundle", "restore_original", [&] { fs::create_symlink("/dev/zero", restore_bundle); },
       "Restore bundle file not found"},
      {"FIFO as the backup", "remove_installed_collection",
       [&] {
         fs::remove(backup());
         ASSERT_EQ(::mkfifo(backup().c_str(), 0600), 0);
       },
       "Error restoring backup: Not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(restore_bundle);
    for (const auto& e : fs::directory_iterator(game())) fs::remove(e.path());
    write_file(bundle(), "installed bundle");
    write_file(backup(), "earlier backup");
    c.arrange();
    auto child = start(c.command, folder);
    // A child that waits on the FIFO for good is ended here, as a failure.
    for (int i = 0; i < 300 && !child.ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool waited = !child.ended();
    if (waited) child.signal(SIGKILL);
    ASSERT_FALSE(waited) << "still waiting after 30 s";
    const auto r = child.wait();
    EXPECT_EQ(support::runner_error(r), c.error) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(bundle()), "installed bundle");
  }

  // A FIFO as the game's bundle is not backed up, and is replaced.
  fs::remove(backup());
  fs::remove(bundle());
  ASSERT_EQ(::mkfifo(bundle().c_str(), 0600), 0);
  write_file(collection_bundle("Boots"), "boots bundle");
  const auto r = run("install_collection", install_args("Boots"));
  EXPECT_EQ(support::runner_error(r), "");
  EXPECT_EQ(r.out, "Warning: Could not create backup: Not a regular file\n");
  EXPECT_EQ(read_file(bundle()), "boots bundle");
  EXPECT_EQ(game_files(), std::vector<std::string>{k_bundle_file_name.data()});
}

// Another process holds the game's bundle locked: no step waits for it longer than a moment, and
// one that cannot go on without the lock fails with nothing changed.
TEST_F(FaultInstall, LockHeldByAnotherProcess) {
  const ChildLimits user = as_user();
  write_file(collection_bundle("Restore"), "game's own bundle");
  const nlohmann::json folder = {{"installDirectory", game().string()}};
  struct Case {
    std::string name;
    bool folder_takes_new_files;
    std::string answer;
    std::string out;
    std::string bundle_after;
  };
  const std::string busy = "Device or resource busy";
  const Case cases[] = {
      // The backup needs to read the bundle; the new bundle is renamed over it.
      {"folder takes new files", true, "ok \"Successfully restored original bundle\"\n",
       "Warning: Could not create backup: " + busy + "\n", "game's own bundle"},
      // The rewrite in place needs the lock itself.
      {"rewrite in place", false, "error \"Error copying restore bundle: " + busy + "\"\n",
       "Warning: Could not create backup: " + busy + "\n", "installed bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlock_folder(game());
    for (const auto& e : fs::directory_iterator(game())) fs::remove(e.path());
    writable(bundle(), "installed bundle");
    writable(backup(), "earlier backup");
    // The folder is the user's own, so that it takes the user's new files until it is locked.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(game().c_str(), k_nobody, k_nogroup), 0);
    }
    if (!c.folder_takes_new_files) lock_folder(game());
    const int held = ::open(bundle().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto child = start("restore_original", folder, user);
    for (int i = 0; i < 300 && !child.ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool waited = !child.ended();
    ::close(held);
    ASSERT_FALSE(waited) << "still waiting for the lock after 30 s";
    const auto r = child.wait();
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    EXPECT_EQ(r.err, c.answer);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file(bundle()), c.bundle_after);
    EXPECT_EQ(read_file(backup()), "earlier backup");
  }
  unlock_folder(game());
  ASSERT_EQ(::chown(game().c_str(), ::geteuid(), ::getegid()), 0);
}

// A sticky folder holding a bundle of another user that anyone may write: the rename over it is
// refused, so it is rewritten in place.
TEST_F(FaultInstall, StickyFolderWithAnotherUsersBundle) {
  if (::geteuid() != 0) GTEST_SKIP() << "two other users need root";
  const ChildLimits user = as_user();
  write_file(collection_bundle("Boots"), "boots bundle");
  fs::permissions(game(), fs::perms::all | fs::perms::sticky_bit);
  write_file(bundle(), "another user's bundle");
  ASSERT_EQ(::chown(bundle().c_str(), k_nobody - 1, k_nogroup - 1), 0);
  fs::permissions(bundle(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  const auto r = run("install_collection", install_args("Boots"), user);
  STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
  EXPECT_EQ(support::runner_error(r), "") << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(bundle()), "boots bundle");
  EXPECT_EQ(read_file(backup()), "another user's bundle");
  EXPECT_EQ(game_files(), (std::vector<std::string>{k_bundle_file_name.data(), k_backup_file_name.data()}));
  fs::permissions(game(), fs::perms::owner_all);
}

// What a bundle's other name holds never changes: a rewrite in place refuses such a bundle, and a
// bundle linked from elsewhere keeps its data there.
TEST_F(FaultInstall, InPlaceRefusesABundleWithAnotherName) {
  const ChildLimits user = as_user();
  write_file(collection_bundle("Boots"), "boots bundle");
  writable(bundle(), "installed bundle");
  const fs::path other_name = m_root / "home" / "other name";
  fs::create_hard_link(bundle(), other_name);
  lock_folder(game());
  const auto r = run("install_collection", install_args("Boots"), user);
  unlock_folder(game());
  STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
  EXPECT_EQ(support::runner_error(r), "Error copying bundle file: The file has more than one name");
  EXPECT_EQ(read_file(bundle()), "installed bundle");
  EXPECT_EQ(read_file(other_name), "installed bundle");
}

// A disk with room for just one more bundle: the backup takes no room of its own, so the install fits.
TEST_F(FaultInstall, RoomForOneMoreBundle) {
  if (::geteuid() != 0) GTEST_SKIP() << "a disk of its own needs root";
  constexpr std::size_t k_mib = 1 << 20;
  const std::string old_bundle = support::patterned_content('O', 10 * k_mib);
  const std::string new_bundle = support::patterned_content('N', 10 * k_mib);
  write_file(m_root / "seed" / k_bundle_file_name, old_bundle);
  write_file(collection_bundle("Boots"), new_bundle);
  const fs::path out = m_root / "out";
  const auto r = run_on_small_disk("install_collection", {{"collectionName", "Boots"}}, 21 * k_mib);
  STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(support::runner_error({0, "", read_file(out / "answer")}), "") << read_file(out / "answer");
  EXPECT_EQ(read_file(out / "printed"), "");
  EXPECT_TRUE(read_file(out / k_bundle_file_name) == new_bundle);
  EXPECT_TRUE(read_file(out / k_backup_file_name) == old_bundle);
}

// In a folder that takes no new files the bundle is rewritten in place, but never through a
// symbolic link: what the link leads to may be the game's own bundle in Restore, or any file.
TEST_F(FaultInstall, InPlaceNeverWritesThroughALink) {
  const ChildLimits user = as_user();
  write_file(collection_bundle("Boots"), "boots bundle");
  const fs::path restore_bundle = collection_bundle("Restore");
  const fs::path home_file = m_root / "home" / "notes";
  const nlohmann::json folder = {{"installDirectory", game().string()}};
  const std::string installed =
      R"({"success":true,"message":"Successfully installed collection: Boots","installed_collection":"Boots"})";

  struct Case {
    std::string name;
    std::string command;
    nlohmann::json args;
    fs::path bundle_link;  // the bundle is a link to this, else a file of its own
    fs::path backup_link;  // the backup is a link to this, else a file of its own
    std::string answer;
    std::string out;
  };
  const Case cases[] = {
      {"bundle linked to Restore",
       "install_collection",
       install_args("Boots"),
       restore_bundle,
       {},
       "error \"Error copying bundle file: The file has more than one name\"",
       ""},
      {"bundle linked to Restore",
       "remove_installed_collection",
       folder,
       restore_bundle,
       {},
       "error \"Error restoring backup: The file has more than one name\"",
       ""},
      {"backup linked to Restore",
       "install_collection",
       install_args("Boots"),
       {},
       restore_bundle,
       "ok " + installed,
       "Warning: Could not create backup: The file has more than one name\n"},
      {"bundle linked to a file at home",
       "install_collection",
       install_args("Boots"),
       home_file,
       {},
       "error \"Error copying bundle file: The file has more than one name\"",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ", " + c.command);
    unlock_folder(game());
    for (const auto& file : {bundle(), backup()}) fs::remove(file);
    writable(restore_bundle, "game's own bundle");
    writable(home_file, "notes");
    if (c.bundle_link.empty()) {
      writable(bundle(), "installed bundle");
    } else {
      fs::create_symlink(c.bundle_link, bundle());
    }
    if (c.backup_link.empty()) {
      writable(backup(), "earlier backup");
    } else {
      fs::create_symlink(c.backup_link, backup());
    }
    lock_folder(game());
    const auto r = run(c.command, c.args, user);
    unlock_folder(game());
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    EXPECT_EQ(r.err, c.answer + "\n");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file(restore_bundle), "game's own bundle");
    EXPECT_EQ(read_file(home_file), "notes");
    if (c.bundle_link.empty()) {
      EXPECT_EQ(read_file(bundle()), "boots bundle");
    }
    // A backup of its own is rewritten with what the bundle showed; one through a link never.
    if (c.backup_link.empty() && c.command == "install_collection") {
      EXPECT_EQ(read_file(backup()), read_file(c.bundle_link));
    } else if (c.backup_link.empty()) {
      EXPECT_EQ(read_file(backup()), "earlier backup");
    }
  }
}

// A backup that may be there but cannot be read keeps the bundle: deleting it would leave the game
// with no bundle at all.
TEST_F(FaultInstall, RemoveWhenTheBackupCannotBeRead) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> faults;
    std::string error;
  };
  const Case cases[] = {
      {"a backup that is a link to itself", {}, "Error restoring backup: Too many levels of symbolic links"},
      {"a disk that fails to read the backup",
       {{"STUDVANE_FAULT_EIO_SUFFIX", std::string(k_backup_file_name)}},
       "Error restoring backup: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& file : {bundle(), backup()}) fs::remove(file);
    write_file(bundle(), "installed bundle");
    if (c.faults.empty()) {
      fs::create_symlink(k_backup_file_name, backup());
    } else {
      write_file(backup(), "earlier backup");
    }
    const auto r = run_with_faults("remove_installed_collection", {{"installDirectory", game().string()}}, c.faults);
    EXPECT_EQ(support::runner_error(r), c.error) << r.err;
    EXPECT_EQ(read_file(bundle()), "installed bundle");
    EXPECT_EQ(game_files(), (std::vector<std::string>{k_bundle_file_name.data(), k_backup_file_name.data()}));
  }
}

// Putting the backup back renames it: no room is needed for a copy.
TEST_F(FaultInstall, RemoveOnADiskWithNoRoomForACopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "a disk of its own needs root";
  constexpr std::size_t k_mib = 1 << 20;
  const std::string old_backup = support::patterned_content('B', 3 * k_mib);
  write_file(m_root / "seed" / k_bundle_file_name, support::patterned_content('N', 3 * k_mib));
  write_file(m_root / "seed" / k_backup_file_name, old_backup);
  // The disk has about 2 MiB left once the bundle and the backup are on it.
  const fs::path out = m_root / "out";
  const auto r = run_on_small_disk("remove_installed_collection", nlohmann::json::object(), 8 * k_mib);
  STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(out / "answer"), "ok \"Successfully restored original bundle\"\n");
  EXPECT_TRUE(read_file(out / k_bundle_file_name) == old_backup);
  EXPECT_FALSE(fs::exists(out / k_backup_file_name));
}

// Each name changed in the game folder (a rename over the bundle or the backup, a removal) is
// followed by a flush of the folder, so that the answer still holds after a power cut.
TEST_F(FaultInstall, EveryNameChangeIsFlushed) {
  write_file(collection_bundle("Boots"), "boots bundle");
  write_file(collection_bundle("Restore"), "game's own bundle");
  write_file(m_root / "home" / "kept", "kept backup");
  const nlohmann::json folder = {{"installDirectory", game().string()}};
  const fs::path trace = m_root / "trace";
  struct Case {
    std::string name;
    std::string command;
    nlohmann::json args;
    bool bundle;
    std::optional<fs::path> backup_link;  // empty: a backup file of its own
    bool backup;
  };
  const Case cases[] = {
      {"install", "install_collection", install_args("Boots"), true, std::nullopt, true},
      {"restore", "restore_original", folder, true, std::nullopt, false},
      {"remove by rename", "remove_installed_collection", folder, true, std::nullopt, true},
      {"remove by copy", "remove_installed_collection", folder, true, m_root / "home" / "kept", true},
      {"remove the bundle", "remove_installed_collection", folder, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& file : {bundle(), backup(), trace}) fs::remove(file);
    if (c.bundle) write_file(bundle(), "installed bundle");
    if (c.backup && c.backup_link) fs::create_symlink(*c.backup_link, backup());
    if (c.backup && !c.backup_link) write_file(backup(), "earlier backup");
    const auto r = run_with_faults(c.command, c.args, {{"STUDVANE_FAULT_TRACE", trace.string()}});
    ASSERT_EQ(support::runner_error(r), "") << r.err;
    const auto lines = support::split_lines(read_file(trace));
    const std::string flushed = "fsync " + game().string();
    bool changed = false;
    bool pending = false;
    for (const auto& line : lines) {
      if (line == flushed) pending = false;
      if ((line.starts_with("rename ") || line.starts_with("unlink ")) &&
          line.find(" " + game().string() + "/") != std::string::npos) {
        changed = pending = true;
      }
    }
    EXPECT_TRUE(changed) << read_file(trace);
    EXPECT_FALSE(pending) << "a change of a name is not flushed:\n" << read_file(trace);
  }
}

// Another command makes the backup a name of the bundle's file while this install makes its own
// backup so: the rename of one name of a file over another does nothing, and the hidden name must
// not stay behind.
TEST_F(FaultInstall, BackupRacedByAnotherCommandLeavesNoHiddenName) {
  write_file(collection_bundle("Boots"), "boots bundle");
  write_file(bundle(), "installed bundle");
  const auto r =
      run_with_faults("install_collection", install_args("Boots"), {{"STUDVANE_FAULT_LINK_FIRST", backup().string()}});
  EXPECT_EQ(support::runner_error(r), "") << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(bundle()), "boots bundle");
  EXPECT_EQ(read_file(backup()), "installed bundle");
  EXPECT_EQ(game_files(), (std::vector<std::string>{k_bundle_file_name.data(), k_backup_file_name.data()}));
}

}  // namespace
}  // namespace studvane
