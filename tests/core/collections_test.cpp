/*
 * Tests the listing of collections: which subfolders of a Collections folder become records, what
 * preview, bundle and download address each record carries, how records are ordered, and where the
 * Collections folder is looked for. Collection folders are built with make_collection. Settings
 * come from settings_linking, whose link table maps chosen names to an enciphered k_link.
 * get_available_collections is then called either in-process through list_collections or as a
 * separate runner process through run_invoke. In-process answers are compared as JSON text, while
 * the process tests also check the lines printed on standard output and the ok or error line on
 * standard error.
 */
#include "core/collections.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.hpp"
#include "core/download_links.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using support::call_command;
using support::write_file;

// Every entry of the link table built here enciphers this same address, so the download_url
// answered for any linked collection must equal it.
constexpr std::string_view k_link = "https://www.mediafire.com/file/abcdefghij12345/linked.zip/file";

// Starts from the compiled-in settings and replaces their whole link table, so only the names
// given here count as linked. Each entry is enciphered with the settings' own link_key, which the
// listing must use to get k_link back. An empty list, the default of list_collections, leaves no
// collection linked.
std::shared_ptr<const Settings> settings_linking(const std::vector<std::string>& names) {
  auto s = compiled_settings();
  s.download_links.clear();
  for (const auto& name : names) s.download_links.emplace_back(name, encipher_link(k_link, s.link_key));
  return std::make_shared<const Settings>(std::move(s));
}

// Which of the two files make_collection writes; by default a collection has a bundle and no
// preview.
struct Parts {
  bool bundle = true;
  bool preview = false;
};

// The folder is created even when neither file is wanted, so a bundle-less collection still exists
// for the listing to pass over or pair with a link.
void make_collection(const fs::path& collections, const std::string& name, Parts parts = {}) {
  fs::create_directories(collections / name);
  if (parts.bundle) write_file(collections / name / k_bundle_file_name, "bundle of " + name);
  if (parts.preview) write_file(collections / name / k_preview_file_name, "png");
}

// The names as the directory listing gives them, which the answer keeps for equal names.
std::vector<std::string> listing_order(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Parses the answer as a JSON array and keeps each record's name in answer order, which is what
// the sorting test compares.
std::vector<std::string> answered_names(const Answer& answer) {
  std::vector<std::string> names;
  for (const auto& record : nlohmann::json::parse(answer.text)) names.push_back(record["name"]);
  return names;
}

// Runs get_available_collections with empty arguments and captures what it prints along with its
// result; by default no collection is linked.
support::PrintedCall list_collections(std::shared_ptr<const Settings> settings = settings_linking({})) {
  return support::call_command_printed("get_available_collections", nlohmann::json::object(), std::move(settings));
}

// Each case says whether collection_order_less should put a before b. The exact name Free
// Collection comes first, names starting with the exact text Mixed Collection come last, and other
// names compare by their fully lower-cased form in code-point order. Names differing only in case
// are equal, so neither is less.
TEST(CollectionOrder, PairsOfNames) {
  struct Case {
    std::string_view a, b;
    bool less;
  };
  const Case cases[] = {
      {"Free Collection", "Aardvark", true},
      {"Aardvark", "Free Collection", false},
      {"Free Collection", "Free Collection", false},
      {"free collection", "Aardvark", false},  // only the exact name comes first
      {"Free Collection", "Mixed Collection", true},
      {"Zulu", "Mixed Collection", true},
      {"Mixed Collection", "Zulu", false},
      {"Mixed Collection", "Mixed Collection 2", true},
      {"Mixed Collection 2", "Mixed Collections", true},
      {"mixed collection 2", "Zulu", true},            // an ordinary name
      {"Mixed collection", "Mixed Collection", true},  // not the prefix either
      {"apple", "Banana", true},
      {"Banana", "apple", false},
      {"abc", "abcd", true},
      {"abcd", "abc", false},
      {"Zebra", "\xC3\x84rger", true},  // Ä sorts after Z in code point order
      {"ABC", "abc", false},
      {"abc", "ABC", false},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin", false},  // the Kelvin sign lower-cases to k
      {"kelvin",
       "\xE2\x84\xAA"
       "elvin",
       false},
      // Final sigma: ΟΔΟΣ lower-cases to οδος (ς, U+03C2), which sorts before οδοσ (σ, U+03C3).
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", true},
      {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(collection_order_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// The work folder is the current folder, so Collections below it is found through the relative
// path and bundle paths are answered as Collections/<name>/<bundle file>.
class Library : public support::InWorkFolder {
 protected:
  fs::path collections() const { return m_work / "Collections"; }
};

// Builds one collection for each kind of entry the listing must judge, then checks the whole
// answer. notes.txt, File Link, Broken Link, Nothing, Restore, Zero Bundle and Fifo Bundle are
// left out, and everything else is listed in collection order.
TEST_F(Library, RecordsOfTheCollectionsFolder) {
  make_collection(collections(), "Boots", {.bundle = true, .preview = true});
  make_collection(collections(), "No Preview");
  // No bundle, but it is in the link table below, so it is listed with only a download address.
  make_collection(collections(), "Linked", {.bundle = false});
  // Both a bundle and a link, so its record carries both.
  make_collection(collections(), "Linked With Bundle", {.bundle = true, .preview = false});
  // Neither bundle nor link, so it is left out.
  make_collection(collections(), "Nothing", {.bundle = false});
  // The folder named exactly Restore is never listed (see EmptyAnswers), while restore below is.
  make_collection(collections(), "Restore");
  make_collection(collections(), "restore");
  // A plain file in the Collections folder is not a collection.
  write_file(collections() / "notes.txt", "not a collection");
  make_collection(m_dir / "elsewhere", "Outside", {.bundle = true, .preview = true});
  // Listed under the link's name: its bundle path goes through the link, but its preview path is
  // the real target's.
  fs::create_directory_symlink(m_dir / "elsewhere" / "Outside", collections() / "Through Link");
  // A link to a missing folder is left out.
  fs::create_directory_symlink(m_dir / "gone", collections() / "Broken Link");
  // A link to a file is left out like the file itself.
  fs::create_symlink(collections() / "notes.txt", collections() / "File Link");
  // A preview that is a link is answered as the file it leads to.
  make_collection(collections(), "Linked Preview");
  write_file(m_dir / "art" / "real.png", "png");
  fs::create_symlink(m_dir / "art" / "real.png", collections() / "Linked Preview" / k_preview_file_name);
  // A device or a FIFO is no preview; a folder counts as one, as it exists.
  make_collection(collections(), "Zero Preview");
  fs::create_symlink("/dev/zero", collections() / "Zero Preview" / k_preview_file_name);
  make_collection(collections(), "Fifo Preview");
  ASSERT_EQ(::mkfifo((collections() / "Fifo Preview" / k_preview_file_name).c_str(), 0644), 0);
  make_collection(collections(), "Folder Preview");
  fs::create_directory(collections() / "Folder Preview" / k_preview_file_name);
  // A device or a FIFO is no bundle, and without a link such a collection is not listed; a folder
  // counts, and installing from it fails.
  make_collection(collections(), "Zero Bundle", {.bundle = false, .preview = true});
  // This collection has a preview but no usable bundle and no link, so it is left out.
  fs::create_symlink("/dev/zero", collections() / "Zero Bundle" / k_bundle_file_name);
  make_collection(collections(), "Fifo Bundle", {.bundle = false});
  ASSERT_EQ(::mkfifo((collections() / "Fifo Bundle" / k_bundle_file_name).c_str(), 0644), 0);
  make_collection(collections(), "Folder Bundle", {.bundle = false});
  fs::create_directory(collections() / "Folder Bundle" / k_bundle_file_name);
  make_collection(collections(), "Linked Fifo Bundle", {.bundle = false});
  // Like Fifo Bundle but named in the link table, so it is listed with the link and an empty
  // bundle path.
  ASSERT_EQ(::mkfifo((collections() / "Linked Fifo Bundle" / k_bundle_file_name).c_str(), 0644), 0);

  const auto listing = list_collections(settings_linking({"Linked", "Linked With Bundle", "Linked Fifo Bundle"}));
  ASSERT_TRUE(listing.result.answer.ok) << listing.result.answer.text;
  // Bundle paths are answered relative, built from the relative Collections path the listing
  // found.
  const auto bundle = [](const std::string& name) {
    return "Collections/" + name + "/" + std::string(k_bundle_file_name);
  };
  // An absent preview or bundle is answered as an empty string, and an unlinked collection as a
  // null download address. Previews are absolute paths, bundles relative ones.
  const std::vector<CollectionInfo> expected = {
      {"Boots", (collections() / "Boots" / "preview.png").string(), bundle("Boots"), std::nullopt},
      {"Fifo Preview", "", bundle("Fifo Preview"), std::nullopt},
      {"Folder Bundle", "", bundle("Folder Bundle"), std::nullopt},
      {"Folder Preview", (collections() / "Folder Preview" / "preview.png").string(), bundle("Folder Preview"),
       std::nullopt},
      {"Linked", "", "", std::string(k_link)},
      {"Linked Fifo Bundle", "", "", std::string(k_link)},
      {"Linked Preview", (m_dir / "art" / "real.png").string(), bundle("Linked Preview"), std::nullopt},
      {"Linked With Bundle", "", bundle("Linked With Bundle"), std::string(k_link)},
      {"No Preview", "", bundle("No Preview"), std::nullopt},
      {"restore", "", bundle("restore"), std::nullopt},
      {"Through Link", (m_dir / "elsewhere" / "Outside" / "preview.png").string(), bundle("Through Link"),
       std::nullopt},
      {"Zero Preview", "", bundle("Zero Preview"), std::nullopt},
  };
  // Compared as whole JSON text, so field order and formatting count as well as the values.
  EXPECT_EQ(listing.result.answer.text, json_text(to_json(expected)));
}

// Names equal after lower-casing must keep the order the directory listing gives them, so the test
// reads that order back instead of fixing one.
TEST_F(Library, SortsStablyByCollectionOrder) {
  // Ten names: the exact Free Collection, two names starting with Mixed Collection, and three that
  // lower-case to key, one of them spelt with the Kelvin sign.
  for (const std::string name :
       {"Zulu", "Mixed Collection 2", "apple", "Free Collection", "Banana", "Mixed Collection", "free collection",
        "\xE2\x84\xAA"
        "ey",
        "key", "Key"}) {
    make_collection(collections(), name);
  }
  const auto listing = list_collections();
  ASSERT_TRUE(listing.result.answer.ok);
  auto names = answered_names(listing.result.answer);
  // Names equal after lower-casing keep the directory listing's order.
  std::vector<std::string> keys;
  // Picks the three key spellings in readdir order, which a stable sort keeps among themselves.
  for (const auto& name : listing_order(collections())) {
    if (to_lower_full(name) == "key") keys.push_back(name);
  }
  ASSERT_EQ(keys.size(), 3u);
  // Free Collection first, then ordinary names by lower-cased text (apple, Banana, free
  // collection, the keys, Zulu), then the Mixed Collection names.
  const std::vector<std::string> expected = {
      "Free Collection", "apple", "Banana", "free collection",  keys[0],
      keys[1],           keys[2], "Zulu",   "Mixed Collection", "Mixed Collection 2"};
  EXPECT_EQ(names, expected);
}

// An empty Collections folder, a folder named Restore, a plain file and a folder with only a
// preview all give no record, and the listing still succeeds with an empty array.
TEST_F(Library, EmptyAnswers) {
  fs::create_directories(collections());
  EXPECT_EQ(list_collections().result.answer.text, "[]");
  make_collection(collections(), "Restore");
  write_file(collections() / "plain", "x");
  make_collection(collections(), "Empty", {.bundle = false, .preview = true});
  const auto listing = list_collections();
  EXPECT_TRUE(listing.result.answer.ok);
  EXPECT_EQ(listing.result.answer.text, "[]");
}

// A name that is not UTF-8 fails the whole listing only when it belongs to a folder; a plain file
// with such a name is skipped before its name matters.
TEST_F(Library, FolderNameThatIsNotUtf8FailsTheListing) {
  make_collection(collections(), "Boots");
  write_file(collections() / "file\xff", "a plain file with such a name is only passed over");
  EXPECT_TRUE(list_collections().result.answer.ok);
  make_collection(collections(),
                  "bad\xff"
                  "name");
  const auto listing = list_collections();
  EXPECT_FALSE(listing.result.answer.ok);
  EXPECT_EQ(listing.result.answer.text, "Invalid collection name");
}

// Collections exists but is a file: the existence check passes, and reading it as a folder fails
// with the system's Not a directory text.
TEST_F(Library, CollectionsAsAPlainFile) {
  write_file(collections(), "not a folder");
  const auto listing = list_collections();
  EXPECT_FALSE(listing.result.answer.ok);
  EXPECT_EQ(listing.result.answer.text, "Error reading collections directory: Not a directory");
  EXPECT_NE(listing.out.find("Checking path: \"Collections\", exists: true\n"), std::string::npos);
}

// The preview is a regular file whose canonical path fails, so the listing answers the path under
// the Collections folder as it stands rather than failing.
TEST_F(Library, PreviewThatCannotBeCanonicalised) {
  // A link into /proc naming a file without a name is a regular file whose real path cannot be
  // resolved.
  const int fd = ::memfd_create("preview", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  make_collection(collections(), "Nameless");
  // The /proc entry of this process's descriptor leads to the memory file, so the descriptor is
  // kept open until the listing has run.
  fs::create_symlink(fmt::format("/proc/{}/fd/{}", ::getpid(), fd), collections() / "Nameless" / k_preview_file_name);
  const auto listing = list_collections();
  ::close(fd);
  ASSERT_TRUE(listing.result.answer.ok);
  const auto records = nlohmann::json::parse(listing.result.answer.text);
  EXPECT_EQ(records[0]["preview_path"], (m_work / "Collections" / "Nameless" / "preview.png").string());
}

// With the current folder deleted it cannot be read, so it is printed as empty and the absolute
// candidate under it is skipped. Only the three relative paths and the one beside the executable
// are checked.
TEST(LibraryCwd, UnreadableCurrentFolder) {
  support::TempDir dir;
  fs::create_directory(dir / "gone");
  support::ScopedCwd cwd(dir / "gone");
  fs::remove(dir / "gone");
  ASSERT_FALSE(platform::current_folder());
  const auto listing = list_collections();
  // The listing runs in-process here, so the executable directory is that of the test binary.
  const auto exe_folder = fs::canonical("/proc/self/exe").parent_path();
  const auto beside = (exe_folder / "Collections").string();
  EXPECT_EQ(listing.out,
            "Current working directory: \"\"\n"
            "Executable directory: \"" +
                exe_folder.string() +
                "\"\n"
                "Checking path: \"Collections\", exists: false\n"
                "Checking path: \"../Collections\", exists: false\n"
                "Checking path: \"./Collections\", exists: false\n"
                "Checking path: \"" +
                beside + "\", exists: false\n");
  // The failure text repeats the checked paths as a quoted list and ends with the empty current
  // folder.
  EXPECT_EQ(listing.result.answer.text,
            "Collections directory not found. Checked paths: [\"Collections\", \"../Collections\", "
            "\"./Collections\", \"" +
                beside + "\"]. Current dir: \"\"");
  // Installing and restoring fall back to the relative Collections folder.
  EXPECT_EQ(find_collections_folder(), std::nullopt);
}

// The runner as its own process: the lines on standard output.
class ListingLines : public ::testing::Test {
 protected:
  // The runner's own folder, which it prints as the executable directory and searches last.
  std::string exe_folder() const { return fs::canonical(STUDVANE_INVOKE_PATH).parent_path().string(); }
  support::TempDir m_dir;
  // Canonical, so the expected text uses the same resolved form of the path that the runner prints
  // for its current folder.
  fs::path m_root = fs::canonical(m_dir.path());
};

// Once a candidate exists, no later one is checked, so standard output ends after one Checking
// line. The answer goes to standard error as ok followed by compact JSON.
TEST_F(ListingLines, FoundInTheCurrentFolder) {
  make_collection(m_root / "Collections", "Boots");
  const auto run = support::run_invoke({"get_available_collections"}, m_root);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Current working directory: \"" + m_root.string() +
                         "\"\n"
                         "Executable directory: \"" +
                         exe_folder() +
                         "\"\n"
                         "Checking path: \"Collections\", exists: true\n");
  EXPECT_EQ(run.err, "ok [{\"name\":\"Boots\",\"preview_path\":\"\",\"bundle_path\":\"Collections/Boots/" +
                         std::string(k_bundle_file_name) + "\",\"download_url\":null}]\n");
}

// Started from sub, the relative Collections is missing and ../Collections is found, so bundle
// paths carry that prefix. The settings file replaces both the link key and the link table, and
// its entry enciphered with the new key still yields k_link.
TEST_F(ListingLines, FoundInTheParentFolderWithAReplacedLinkTable) {
  make_collection(m_root / "Collections", "Boots");
  make_collection(m_root / "Collections", "Linked", {.bundle = false});
  fs::create_directory(m_root / "sub");
  const nlohmann::json settings = {
      {"link_key", "another key"},
      {"download_links",
       nlohmann::json::array({nlohmann::json::array({"Linked", encipher_link(k_link, "another key")})})}};
  write_file(m_root / "settings.json", settings.dump());
  const auto run = support::run_invoke({"--settings", (m_root / "settings.json").string(), "get_available_collections"},
                                       m_root / "sub");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Current working directory: \"" + (m_root / "sub").string() +
                         "\"\n"
                         "Executable directory: \"" +
                         exe_folder() +
                         "\"\n"
                         "Checking path: \"Collections\", exists: false\n"
                         "Checking path: \"../Collections\", exists: true\n");
  // Skips the three characters of ok and its space before parsing.
  const auto records = nlohmann::json::parse(run.err.substr(3));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["bundle_path"], "../Collections/Boots/" + std::string(k_bundle_file_name));
  // Linked sorts after Boots, so it is the second record.
  EXPECT_EQ(records[1]["download_url"], k_link);
}

// The current folder's name holds quotes, an apostrophe and a byte that is not UTF-8, so each path
// in the output shows the quoted form: backslash-escaped quote marks and the byte as \xff.
TEST_F(ListingLines, NothingFoundAndQuotedForms) {
  const auto cwd = m_root / "it's \"here\"\xff";
  fs::create_directory(cwd);
  const auto run = support::run_invoke({"get_available_collections"}, cwd);
  // A folder that is not found makes the runner exit with 1.
  EXPECT_EQ(run.exit_code, 1);
  const std::string q_cwd = "\"" + m_root.string() + "/it\\'s \\\"here\\\"\\xff\"";
  // Drops the closing quote of the quoted folder so /Collections is appended inside the same
  // quoted text.
  const std::string q_cwd_collections = q_cwd.substr(0, q_cwd.size() - 1) + "/Collections\"";
  const std::string q_beside = "\"" + exe_folder() + "/Collections\"";
  EXPECT_EQ(run.out, "Current working directory: " + q_cwd +
                         "\n"
                         "Executable directory: \"" +
                         exe_folder() +
                         "\"\n"
                         "Checking path: \"Collections\", exists: false\n"
                         "Checking path: \"../Collections\", exists: false\n"
                         "Checking path: \"./Collections\", exists: false\n"
                         "Checking path: " +
                         q_cwd_collections +
                         ", exists: false\n"
                         "Checking path: " +
                         q_beside + ", exists: false\n");
  const std::string text =
      "Collections directory not found. Checked paths: [\"Collections\", \"../Collections\", "
      "\"./Collections\", " +
      q_cwd_collections + ", " + q_beside + "]. Current dir: " + q_cwd;
  // The error text is written as a JSON string, so its quotes and backslashes are escaped a second
  // time.
  EXPECT_EQ(run.err, "error " + nlohmann::json(text).dump() + "\n");
}

// Found only beside the copied executable, so bundle and preview paths are absolute under that
// folder.
TEST_F(ListingLines, BesideTheExecutableOnly) {
  // A copy of the runner with a Collections folder next to it, started from a folder without one.
  fs::create_directories(m_root / "bin");
  fs::copy_file(STUDVANE_INVOKE_PATH, m_root / "bin" / "studvane-invoke");
  make_collection(m_root / "bin" / "Collections", "Boots");
  // Its preview cannot be canonicalised, so the absolute path itself is answered.
  const int fd = ::memfd_create("preview", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::create_symlink(fmt::format("/proc/{}/fd/{}", ::getpid(), fd),
                     m_root / "bin" / "Collections" / "Boots" / k_preview_file_name);
  fs::create_directory(m_root / "run");
  const auto run =
      support::run_program(m_root / "bin" / "studvane-invoke", {"get_available_collections"}, m_root / "run");
  ::close(fd);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto beside = (m_root / "bin" / "Collections").string();
  EXPECT_NE(run.out.find("Checking path: \"" + beside + "\", exists: true\n"), std::string::npos) << run.out;
  const auto records = nlohmann::json::parse(run.err.substr(3));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["bundle_path"], beside + "/Boots/" + std::string(k_bundle_file_name));
  EXPECT_EQ(records[0]["preview_path"], beside + "/Boots/preview.png");

  // Installing does not look beside the executable.
  const auto install = support::run_program(
      m_root / "bin" / "studvane-invoke",
      {"install_collection",
       nlohmann::json{{"collectionName", "Boots"}, {"installDirectory", (m_root / "game").string()}}.dump()},
      m_root / "run");
  // install_collection does not search beside the executable, so it fails with the short not-found
  // text.
  EXPECT_EQ(install.err, "error \"Collections directory not found\"\n");
}

}  // namespace
}  // namespace studvane
