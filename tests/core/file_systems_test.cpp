// The game's folder on the file systems a Steam library lives on: ext2 (no native fallocate), btrfs
// and xfs (copies share their data), a FAT drive through FUSE (no Unix modes, no hard links, no
// unnamed files), bindfs (FUSE without unnamed files), and a system without /proc. Each disk is made
// here and mounted only in the child's own mount namespace, by the script the child runs; the
// script copies what the test should see out of the disk before the namespace ends.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/collections.hpp"
#include "core/download_links.hpp"
#include "support/child_process.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using support::Child;
using support::ChildLimits;
using support::ProcessResult;
using support::read_file;
using support::write_file;

constexpr std::string_view k_link_key = "file system key";

struct Disk {
  std::string name;
  // The programs the disk needs, so that a machine without one says so.
  std::vector<std::string> tools;
  // Makes the image "$img" (or the folder "$src") in the test's process.
  std::string make;
  // Mounts it on "$mnt" in the child.
  std::string mount;
};

const Disk k_ext2{
    "ext2", {"mkfs.ext2"}, "truncate -s 24M \"$img\" && mkfs.ext2 -q -F \"$img\"", "mount -o loop \"$img\" \"$mnt\""};
const Disk k_btrfs{"btrfs",
                   {"mkfs.btrfs"},
                   "truncate -s 256M \"$img\" && mkfs.btrfs -q -f \"$img\"",
                   "mount -o loop \"$img\" \"$mnt\""};
const Disk k_xfs{
    "xfs", {"mkfs.xfs"}, "truncate -s 512M \"$img\" && mkfs.xfs -q -f \"$img\"", "mount -o loop \"$img\" \"$mnt\""};
const Disk k_fat{"FAT through FUSE",
                 {"mkfs.vfat", "fusefat"},
                 "truncate -s 64M \"$img\" && mkfs.vfat \"$img\" > /dev/null",
                 "fusefat -o rw+ \"$img\" \"$mnt\" > /dev/null"};
const Disk k_bindfs{"bindfs", {"bindfs"}, "mkdir -p \"$src\"", "bindfs \"$src\" \"$mnt\""};

bool has_program(const std::string& name) {
  return support::run_program("/bin/sh", {"-c", "command -v \"$0\" > /dev/null", name}).exit_code == 0;
}

class FileSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* sub : {"work/Collections", "home", "out", "mnt"}) fs::create_directories(m_root / sub);
    m_server.server().Get(R"(/bundle/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t size = std::stoul(req.matches[1].str());
      res.set_content(support::patterned_content('d', size), "application/octet-stream");
    });
    m_server.start();
  }
  void TearDown() override { m_server.stop(); }

  fs::path work() const { return m_root / "work"; }
  fs::path out() const { return m_root / "out"; }
  void collection(const std::string& name, const std::string& bundle) {
    write_file(work() / "Collections" / name / k_bundle_file_name, bundle);
  }

  // Makes the disk, then runs the body in a child as root, in its own mount namespace with the disk
  // on "$mnt". The body has "$runner", "$work", "$out" and the shell function `step NAME COMMAND
  // ARGS_JSON [RUNNER...]`, which runs a command in "$work" and copies "$mnt/game" to "$out/NAME".
  ProcessResult run_on(const Disk& disk, const std::string& body, const ChildLimits& extra = {}) {
    for (const auto& tool : disk.tools) {
      if (!has_program(tool)) return {support::k_child_setup_failed, "", tool + " is not installed"};
    }
    const auto made =
        support::run_program("/bin/sh", {"-c", disk.make, "sh"}, m_root,
                             {{"img", (m_root / "disk.img").string()}, {"src", (m_root / "src").string()}});
    if (made.exit_code != 0)
      return {support::k_child_setup_failed, "", "making the " + disk.name + " disk failed: " + made.err};
    const std::string script =
        fmt::format(R"sh(
if ! {mount} 2> "$out/mount-error"; then
  echo "cannot mount the {name} disk here: $(cat "$out/mount-error")" >&2
  exit 125
fi
trap 'cd /; umount "$mnt"' EXIT
mkdir -p "$mnt/game" "$mnt/tmp"
step() {{
  name=$1 command=$2 args=$3
  shift 3
  [ $# -gt 0 ] || set -- "$runner"
  (cd "$work" && "$@" --settings "$work/settings.json" "$command" "$args" > "$out/$name.out" 2> "$out/$name.err")
  mkdir -p "$out/$name" && cp -R "$mnt/game/." "$out/$name/"
}}
{body}
)sh",
                    fmt::arg("mount", disk.mount), fmt::arg("name", disk.name), fmt::arg("body", body));
    const nlohmann::json settings = {
        {"link_key", k_link_key},
        {"download_links", nlohmann::json::array({nlohmann::json::array(
                               {"Remote", encipher_link(m_server.url("/bundle/2500000"), k_link_key)})})},
    };
    write_file(work() / "settings.json", settings.dump());
    ChildLimits limits = extra;
    limits.own_mounts = true;
    return Child::start("/bin/sh", {"-c", script, "sh"}, m_root,
                        {{"img", (m_root / "disk.img").string()},
                         {"src", (m_root / "src").string()},
                         {"mnt", (m_root / "mnt").string()},
                         {"out", out().string()},
                         {"work", work().string()},
                         {"runner", m_runner.string()},
                         {"HOME", (m_root / "home").string()},
                         {"XDG_CONFIG_HOME", std::nullopt}},
                        limits)
        .wait();
  }

  // The answer line of a step and the files it left in the game folder.
  std::string answer(const std::string& step) const {
    std::string text = read_file(out() / (step + ".err"));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto cut = text.rfind('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
  }
  std::vector<std::string> files(const std::string& step) const { return support::file_names(out() / step); }
  std::string file(const std::string& step, std::string_view name) const { return read_file(out() / step / name); }

  support::TempDir m_dir;
  fs::path m_root = fs::canonical(m_dir.path());
  fs::path m_runner = STUDVANE_INVOKE_PATH;
  support::LoopbackServer m_server;
};

// Install, download, restore and remove on each file system: every answer is a success, every file
// whole, and no copy is left beside them.
TEST_F(FileSystems, EveryStepOnEachFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk needs root";
  const std::string old_bundle = support::patterned_content('O', 3'000'000);
  const std::string boots = support::patterned_content('B', 3'000'000);
  const std::string restore = support::patterned_content('R', 2'000'000);
  collection("Boots", boots);
  collection("Restore", restore);
  fs::create_directories(work() / "Collections" / "Remote");
  write_file(m_root / "old.bundle", old_bundle);
  const std::string body = R"sh(
cp "$work/../old.bundle" "$mnt/game/art-characters-shared-player_assets_all.bundle"
game="{\"installDirectory\":\"$mnt/game\"}"
step install install_collection "{\"collectionName\":\"Boots\",\"installDirectory\":\"$mnt/game\"}"
TMPDIR="$mnt/tmp" step download install_collection "{\"collectionName\":\"Remote\",\"installDirectory\":\"$mnt/game\"}"
step restore restore_original "$game"
step remove remove_installed_collection "$game"
ls -A "$mnt/tmp" > "$out/tmp-left"
)sh";
  const std::vector<std::string> both = {k_bundle_file_name.data(), k_backup_file_name.data()};
  std::string skipped;
  for (const auto* disk : {&k_ext2, &k_btrfs, &k_xfs, &k_fat, &k_bindfs}) {
    SCOPED_TRACE(disk->name);
    fs::remove_all(out());
    fs::create_directories(out());
    const auto r = run_on(*disk, body);
    if (r.exit_code == support::k_child_setup_failed) {
      // Said, not hidden: the other file systems still run.
      RecordProperty(disk->name, r.err);
      std::cout << "skipped " << disk->name << ": " << r.err << "\n";
      skipped += disk->name + ": " + r.err + "; ";
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(
        answer("install"),
        R"(ok {"success":true,"message":"Successfully installed collection: Boots","installed_collection":"Boots"})");
    EXPECT_EQ(read_file(out() / "install.out"), "");
    EXPECT_EQ(files("install"), both);
    EXPECT_TRUE(file("install", k_bundle_file_name) == boots);
    EXPECT_TRUE(file("install", k_backup_file_name) == old_bundle);

    EXPECT_EQ(
        answer("download"),
        R"(ok {"success":true,"message":"Successfully downloaded and installed collection: Remote","installed_collection":"Remote"})");
    EXPECT_EQ(files("download"), both);
    EXPECT_TRUE(file("download", k_bundle_file_name) == support::patterned_content('d', 2'500'000));
    EXPECT_TRUE(file("download", k_backup_file_name) == boots);
    EXPECT_EQ(read_file(out() / "tmp-left"), "");

    EXPECT_EQ(answer("restore"), R"(ok "Successfully restored original bundle")");
    EXPECT_EQ(read_file(out() / "restore.out"), "");
    EXPECT_EQ(files("restore"), both);
    EXPECT_TRUE(file("restore", k_bundle_file_name) == restore);
    EXPECT_TRUE(file("restore", k_backup_file_name) == support::patterned_content('d', 2'500'000));

    EXPECT_EQ(answer("remove"), R"(ok "Successfully restored original bundle")");
    EXPECT_EQ(files("remove"), std::vector<std::string>{k_bundle_file_name.data()});
    EXPECT_TRUE(file("remove", k_bundle_file_name) == support::patterned_content('d', 2'500'000));
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run on " << skipped;
}

// On ext2 the kernel has no fallocate, so the rewrite in place reserves the new length itself: a
// bundle that does not fit leaves the game's bundle byte for byte as it was. The rewrite opens the
// bundle for writing only, so one its owner may write but not read is installed too. Run as the
// bundle's owner, in a game folder that takes no new files.
TEST_F(FileSystems, RewriteInPlaceOnExt2) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk and another user need root";
  m_runner = support::runner_for_other_users(m_root);
  const std::string old_bundle = support::patterned_content('O', 3 << 20);
  write_file(m_root / "old.bundle", old_bundle);
  collection("Large", support::patterned_content('L', 25 << 20));
  collection("Small", support::patterned_content('S', 3 << 20));
  collection("Other", support::patterned_content('T', 2 << 20));
  const std::string body = R"sh(
as_user="setpriv --reuid=65534 --regid=65534 --clear-groups $runner"
bundle="$mnt/game/art-characters-shared-player_assets_all.bundle"
install() { echo "{\"collectionName\":\"$1\",\"installDirectory\":\"$mnt/game\"}"; }
cp "$work/../old.bundle" "$bundle" && chown 65534:65534 "$bundle" && chmod 555 "$mnt/game"
step large install_collection "$(install Large)" $as_user
step small install_collection "$(install Small)" $as_user
chmod 200 "$bundle"
step write-only install_collection "$(install Other)" $as_user
)sh";
  const auto r = run_on(k_ext2, body);
  STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string no_backup = "Warning: Could not create backup: Permission denied\n";
  EXPECT_EQ(answer("large"), R"(error "Error copying bundle file: No space left on device")");
  EXPECT_EQ(read_file(out() / "large.out"), no_backup);
  EXPECT_EQ(files("large"), std::vector<std::string>{k_bundle_file_name.data()});
  const std::string after = file("large", k_bundle_file_name);
  EXPECT_EQ(after.size(), old_bundle.size());
  EXPECT_TRUE(after == old_bundle);

  EXPECT_EQ(
      answer("small"),
      R"(ok {"success":true,"message":"Successfully installed collection: Small","installed_collection":"Small"})");
  EXPECT_TRUE(file("small", k_bundle_file_name) == support::patterned_content('S', 3 << 20));
  EXPECT_EQ(
      answer("write-only"),
      R"(ok {"success":true,"message":"Successfully installed collection: Other","installed_collection":"Other"})");
  EXPECT_EQ(read_file(out() / "write-only.out"), no_backup);
  EXPECT_TRUE(file("write-only", k_bundle_file_name) == support::patterned_content('T', 2 << 20));
}

// Without /proc (a chroot, or a mount namespace that hides it) every step still works, as root and
// as an ordinary user.
TEST_F(FileSystems, EveryStepWithoutProc) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer itself cannot start without /proc";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace and another user need root";
  m_runner = support::runner_for_other_users(m_root);
  const Disk no_proc{"system without /proc", {}, "true", "umount -l /proc"};
  collection("Boots", "boots bundle");
  collection("Restore", "game's own bundle");
  const std::string body = R"sh(
chmod 777 "$mnt/game"
game="{\"installDirectory\":\"$mnt/game\"}"
install="{\"collectionName\":\"Boots\",\"installDirectory\":\"$mnt/game\"}"
for user in root nobody; do
  as=$runner
  [ $user = nobody ] && as="setpriv --reuid=65534 --regid=65534 --clear-groups $runner"
  echo "installed before" > "$mnt/game/art-characters-shared-player_assets_all.bundle"
  chown $user "$mnt/game/art-characters-shared-player_assets_all.bundle"
  step $user-install install_collection "$install" $as
  step $user-restore restore_original "$game" $as
  step $user-remove remove_installed_collection "$game" $as
  rm -f "$mnt/game/"*
done
)sh";
  const auto r = run_on(no_proc, body);
  STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> both = {k_bundle_file_name.data(), k_backup_file_name.data()};
  for (const std::string user : {"root", "nobody"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(
        answer(user + "-install"),
        R"(ok {"success":true,"message":"Successfully installed collection: Boots","installed_collection":"Boots"})");
    EXPECT_EQ(read_file(out() / (user + "-install.out")), "");
    EXPECT_EQ(files(user + "-install"), both);
    EXPECT_EQ(file(user + "-install", k_bundle_file_name), "boots bundle");
    EXPECT_EQ(file(user + "-install", k_backup_file_name), "installed before\n");
    EXPECT_EQ(answer(user + "-restore"), R"(ok "Successfully restored original bundle")");
    EXPECT_EQ(read_file(out() / (user + "-restore.out")), "");
    EXPECT_EQ(file(user + "-restore", k_bundle_file_name), "game's own bundle");
    EXPECT_EQ(file(user + "-restore", k_backup_file_name), "boots bundle");
    EXPECT_EQ(answer(user + "-remove"), R"(ok "Successfully restored original bundle")");
    EXPECT_EQ(files(user + "-remove"), std::vector<std::string>{k_bundle_file_name.data()});
    EXPECT_EQ(file(user + "-remove", k_bundle_file_name), "boots bundle");
  }
}

}  // namespace
}  // namespace studvane
