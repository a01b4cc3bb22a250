/*
 * Checks the install_collection command through support::call_command_printed. Each test places
 * collections under a Collections folder in the work folder m_work and installs into a game
 * folder. It then checks the answer text, any printed output, and which files hold which bytes.
 * The cases cover a fresh install, keeping the old bundle as a backup, failures that must leave
 * the game's bundle untouched, names that must be one plain folder, the backup being the old
 * bundle renamed, linked collections going to a download instead of a copy, and the order in which
 * arguments are checked.
 */
#include "core/install.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "core/collections.hpp"
#include "core/download_links.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using support::read_file;
using support::write_file;

// A loopback port that nothing listens on.
int closed_port() {
  // The zeroed address has port 0, so bind takes a free port from the kernel and getsockname reads
  // it back; closing the socket leaves that port with no listener, so a connection to it is
  // refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // sin_port is in network byte order.
  return ntohs(address.sin_port);
}

// All paths derive from m_work, which support::InWorkFolder provides; game() is the install target
// and bundle()/backup() are the two names install may leave there.
class Install : public support::InWorkFolder {
 public:
  fs::path collections() const { return m_work / "Collections"; }
  fs::path game() const { return m_work / "game"; }
  fs::path bundle() const { return game() / k_bundle_file_name; }
  fs::path backup() const { return game() / k_backup_file_name; }
  void make_collection(const std::string& name, const std::string& content) {
    write_file(collections() / name / k_bundle_file_name, content);
  }

  // By default the settings are a fresh default Settings, so only a test that passes its own
  // settings has download links.
  support::PrintedCall install(const std::string& name, const fs::path& directory,
                               std::shared_ptr<const Settings> settings = std::make_shared<const Settings>()) {
    return support::call_command_printed("install_collection",
                                         {{"collectionName", name}, {"installDirectory", directory.string()}},
                                         std::move(settings));
  }

  // Tests compare this list exactly, so a leftover temporary file in the game folder fails them.
  std::vector<std::string> game_files() const { return support::file_names(game()); }
};

TEST_F(Install, FreshThenSecondInstall) {
  make_collection("Boots", "boots bundle");
  make_collection("Other", "other bundle");
  // Neither level exists yet, so the install has to create the install directory together with its
  // parents.
  const auto deep = m_work / "new" / "deep";
  auto r = install("Boots", deep);
  ASSERT_TRUE(r.result.answer.ok) << r.result.answer.text;
  EXPECT_EQ(r.result.answer.text,
            R"({"success":true,"message":"Successfully installed collection: Boots","installed_collection":"Boots"})");
  EXPECT_EQ(read_file(deep / k_bundle_file_name), "boots bundle");
  // No backup is made when no bundle was there before.
  EXPECT_FALSE(fs::exists(deep / k_backup_file_name));
  // A clean install prints nothing and emits no events.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.result.events.empty());

  // The game now has its own bundle, so the next install must keep it as the backup.
  write_file(bundle(), "game's own");
  EXPECT_TRUE(install("Boots", game()).result.answer.ok);
  EXPECT_EQ(read_file(backup()), "game's own");
  // Each install replaces the backup with the bundle it found; the first backup is not kept.
  r = install("Other", game());
  EXPECT_TRUE(r.result.answer.ok);
  EXPECT_EQ(read_file(bundle()), "other bundle");
  EXPECT_EQ(read_file(backup()), "boots bundle");  // the bundle of the earlier install
  EXPECT_EQ(game_files(), (std::vector<std::string>{std::string(k_bundle_file_name), std::string(k_backup_file_name)}));
}

TEST_F(Install, Failures) {
  // The arrange step runs before the game's bundle is written. backup_made says whether the
  // failure came after the backup step, which decides whether the game folder ends with one file
  // or two.
  struct Case {
    std::string_view what;
    std::function<void(Install&)> arrange;
    std::string name;
    std::string error;
    bool backup_made;
  };
  // The first three cases fail at the collection lookup, before any backup: a Collections that is
  // a plain file is reported like a missing collection, and lookup is case-sensitive, so "boots"
  // does not find "Boots". The remaining cases fail after the backup.
  const Case cases[] = {
      {"no Collections folder", [](Install&) {}, "Boots", "Collections directory not found", false},
      {"Collections is a plain file", [](Install& t) { write_file(t.collections(), "x"); }, "Boots",
       "Collection directory not found: Boots", false},
      {"unknown collection", [](Install& t) { t.make_collection("Boots", "b"); }, "boots",
       "Collection directory not found: boots", false},
      {"collection without bundle", [](Install& t) { fs::create_directories(t.collections() / "Empty"); }, "Empty",
       "Bundle file not found in collection: Empty", true},
      {"bundle cannot be copied",
       [](Install& t) { fs::create_directories(t.collections() / "Odd" / k_bundle_file_name); }, "Odd",
       "Error copying bundle file: Is a directory", true},
      // A kernel file declares 4096 bytes and holds a few: the copy ends short once it has begun.
      {"copy ends before the size",
       [](Install& t) {
         fs::create_directories(t.collections() / "Broken");
         fs::create_symlink("/sys/devices/system/cpu/online", t.collections() / "Broken" / k_bundle_file_name);
       },
       "Broken", "Error copying bundle file: The file was shorter than its size when it was copied", true},
      // Neither a FIFO nor an endless device is a bundle: nothing is read from them.
      {"bundle is a FIFO",
       [](Install& t) {
         fs::create_directories(t.collections() / "Pipe");
         // An ASSERT inside this void lambda returns only from the lambda on failure, so the case
         // still runs and then fails its own checks.
         ASSERT_EQ(::mkfifo((t.collections() / "Pipe" / k_bundle_file_name).c_str(), 0600), 0);
       },
       "Pipe", "Bundle file not found in collection: Pipe", true},
      {"bundle is a link to /dev/zero",
       [](Install& t) {
         fs::create_directories(t.collections() / "Zero");
         fs::create_symlink("/dev/zero", t.collections() / "Zero" / k_bundle_file_name);
       },
       "Zero", "Bundle file not found in collection: Zero", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from empty folders, so nothing one case arranged carries over to the next.
    fs::remove_all(collections());
    fs::remove_all(game());
    c.arrange(*this);
    // This is written after arrange so that every case has it, and the checks below show the
    // failure left it as it was.
    write_file(bundle(), "game's own");
    const auto r = install(c.name, game());
    EXPECT_FALSE(r.result.answer.ok);
    EXPECT_EQ(r.result.answer.text, c.error);
    EXPECT_EQ(read_file(bundle()), "game's own");
    EXPECT_EQ(fs::exists(backup()), c.backup_made);
    EXPECT_EQ(game_files().size(), c.backup_made ? 2u : 1u);  // no temporary file left
  }
}

TEST_F(Install, OnlyAPlainFolderNameIsInstalled) {
  // Each of these names leads to a bundle outside the Collections folder (or to the folder itself).
  write_file(m_work / k_bundle_file_name, "above Collections");
  write_file(collections() / k_bundle_file_name, "loose in Collections");
  write_file(collections() / "Nested" / "Inner" / k_bundle_file_name, "nested");
  write_file(m_work / "elsewhere" / k_bundle_file_name, "elsewhere");
  make_collection("Boots", "boots");
  // Joining an absolute path onto Collections with std::filesystem discards Collections entirely.
  // The 7-byte "Boots\0x" would become "Boots" at the system call, where the string ends at the
  // NUL.
  const std::string names[] = {"",
                               ".",
                               "..",
                               "../elsewhere",
                               "Nested/Inner",
                               "Boots/",
                               (m_work / "elsewhere").string(),
                               std::string("Boots\0x", 7)};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    fs::remove_all(game());
    write_file(bundle(), "game's own");
    const auto r = install(name, game());
    // The message repeats the name exactly as given; std::string concatenation keeps the embedded
    // NUL, so that case checks it too.
    EXPECT_EQ(r.result.answer.text, "Collection directory not found: " + name);
    EXPECT_EQ(read_file(bundle()), "game's own");
    // These names are refused before the backup step.
    EXPECT_FALSE(fs::exists(backup()));
  }
  // A slash disqualifies a name. "..." is neither "." nor "..", so it is allowed, and surrounding
  // spaces are kept rather than trimmed.
  EXPECT_FALSE(is_plain_folder_name("a/b"));
  EXPECT_TRUE(is_plain_folder_name("..."));
  EXPECT_TRUE(is_plain_folder_name(" Boots "));
}

TEST_F(Install, BackupThatCannotBeWrittenIsOnlyAWarning) {
  make_collection("Boots", "boots");
  write_file(bundle(), "game's own");
  // A directory where the backup belongs makes writing the backup fail with "Is a directory";
  // install goes on and prints a single warning line.
  fs::create_directories(backup());
  const auto r = install("Boots", game());
  EXPECT_TRUE(r.result.answer.ok);
  EXPECT_EQ(r.out, "Warning: Could not create backup: Is a directory\n");
  // The new bundle is still installed.
  EXPECT_EQ(read_file(bundle()), "boots");
}

// The backup is the old bundle's own data under a second name, so nothing is copied for it; the
// install's rename leaves the backup as that data's only name. A bundle that has another name
// besides is copied, so that what the other name holds never changes.
TEST_F(Install, BackupIsTheOldBundleItself) {
  make_collection("Boots", "boots bundle");
  write_file(bundle(), "game's own");
  struct stat before{};
  ASSERT_EQ(::stat(bundle().c_str(), &before), 0);
  auto r = install("Boots", game());
  ASSERT_TRUE(r.result.answer.ok) << r.result.answer.text;
  struct stat backup_stat{};
  ASSERT_EQ(::stat(backup().c_str(), &backup_stat), 0);
  // The same inode shows the backup is the old file renamed, not a copy.
  EXPECT_EQ(backup_stat.st_ino, before.st_ino);
  // One link left means the bundle name no longer points at this data.
  EXPECT_EQ(backup_stat.st_nlink, 1u);
  EXPECT_EQ(read_file(backup()), "game's own");
  EXPECT_EQ(read_file(bundle()), "boots bundle");
  EXPECT_EQ(game_files(), (std::vector<std::string>{std::string(k_bundle_file_name), std::string(k_backup_file_name)}));

  const fs::path other_name = m_work / "other name";
  // The bundle, now holding "boots bundle", gains a second name outside the game folder.
  fs::create_hard_link(bundle(), other_name);
  make_collection("Other", "other bundle");
  r = install("Other", game());
  ASSERT_TRUE(r.result.answer.ok) << r.result.answer.text;
  ASSERT_EQ(::stat(backup().c_str(), &backup_stat), 0);
  // With a second name present, the backup is a separate copy with its own single link, and the
  // hard-linked file keeps its content.
  EXPECT_EQ(backup_stat.st_nlink, 1u);
  EXPECT_EQ(read_file(backup()), "boots bundle");
  EXPECT_EQ(read_file(other_name), "boots bundle");
  EXPECT_EQ(read_file(bundle()), "other bundle");

  // A bundle that is a link to a file elsewhere: the backup is a copy of that file, not the link.
  fs::remove(bundle());
  write_file(m_work / "elsewhere", "linked bundle");
  // The bundle is now a symlink to a file outside the game folder.
  fs::create_symlink(m_work / "elsewhere", bundle());
  r = install("Boots", game());
  ASSERT_TRUE(r.result.answer.ok) << r.result.answer.text;
  // The backup is a regular file holding the target's bytes, and the target itself is left in
  // place.
  EXPECT_FALSE(fs::is_symlink(backup()));
  EXPECT_EQ(read_file(backup()), "linked bundle");
  EXPECT_EQ(read_file(m_work / "elsewhere"), "linked bundle");
}

TEST_F(Install, LinkedCollectionIsDownloadedNotCopied) {
  make_collection("Linked", "local bundle, not to be used");
  write_file(bundle(), "game's own");
  auto settings = std::make_shared<Settings>();
  settings->link_key = "key";
  // The port comes from closed_port, so the download's connection is refused.
  const auto link = fmt::format("http://127.0.0.1:{}/file/abcdefghij12345/linked.zip/file", closed_port());
  // The link is enciphered with the same key as link_key, which is what lets the install read it
  // back.
  settings->download_links = {{"Linked", encipher_link(link, "key")}};
  const auto r = install("Linked", game(), settings);
  // Nothing answers on that port, so the download fails, after the backup and without the local bundle.
  EXPECT_FALSE(r.result.answer.ok);
  EXPECT_FALSE(r.result.answer.text.empty());
  // The backup exists even though the install failed, so the backup step comes before the
  // download.
  EXPECT_EQ(read_file(backup()), "game's own");
  EXPECT_EQ(read_file(bundle()), "game's own");
}

TEST_F(Install, ArgumentsAreReadInOrder) {
  make_collection("Boots", "boots");
  // With an empty object, the first key checked is collectionName.
  auto result = support::call_command("install_collection", nlohmann::json::object());
  EXPECT_EQ(result.answer.text,
            "invalid args `collectionName` for command `install_collection`: "
            "command install_collection missing required key collectionName");
  // "installdirectory" differs from the expected key only in case, so the key counts as missing.
  // Because collectionName is present, the error moves on to the second key, which shows the order
  // of the checks.
  result =
      support::call_command("install_collection", {{"collectionName", "Boots"}, {"installdirectory", game().string()}});
  EXPECT_EQ(result.answer.text,
            "invalid args `installDirectory` for command `install_collection`: "
            "command install_collection missing required key installDirectory");
  // Failing arguments create no install directory.
  EXPECT_FALSE(fs::exists(game()));
}

TEST_F(Install, InstallFolderThatIsAFile) {
  make_collection("Boots", "boots");
  // The install path is a plain file, so creating it as a directory fails with ENOTDIR.
  write_file(game(), "plain");
  EXPECT_EQ(install("Boots", game()).result.answer.text, "Error creating install directory: Not a directory");
}

TEST_F(Install, InstallFolderHoldingANulByteCreatesNothing) {
  make_collection("Boots", "boots");
  fs::create_directories(game());
  // The 4-byte "/x\0y" puts a NUL inside the path, and the result must be EINVAL with nothing
  // created.
  const auto r = install("Boots", game().string() + std::string("/x\0y", 4));
  EXPECT_FALSE(r.result.answer.ok);
  EXPECT_EQ(r.result.answer.text, "Error creating install directory: Invalid argument");
  // Neither "x" nor any other entry appears inside the game folder.
  EXPECT_TRUE(game_files().empty());
}

}  // namespace
}  // namespace studvane
