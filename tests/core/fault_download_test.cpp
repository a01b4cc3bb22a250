// Faults while a linked collection is downloaded and installed: the disk refusing writes, the
// server closing or stalling, a redirect loop, a read-only game folder, the process killed during
// the final copy. After each the game's bundle and its backup are whole: the old ones or the new.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/bundle_files.hpp"
#include "core/collections.hpp"
#include "core/download.hpp"
#include "core/download_links.hpp"
#include "support/child_process.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

namespace fs = std::filesystem;
using support::Child;
using support::ChildLimits;
using support::Gate;
using support::LoopbackServer;
using support::ProcessResult;
using support::read_file;
using support::write_file;

constexpr std::string_view k_link_key = "fault key";

char served_byte(std::size_t i) { return static_cast<char>('a' + (i * 13 + i / 8192) % 26); }

std::string served_bytes(std::size_t offset, std::size_t length) {
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i) out[i] = served_byte(offset + i);
  return out;
}

// Waits until the download has ended and the downloaded file is put in place; false once the child
// has ended.
bool wait_for_completed(Child& child) {
  while (!child.ended()) {
    if (child.error_so_far().find("\"status\":\"completed\"") != std::string::npos) return true;
  }
  return false;
}

std::size_t number(const httplib::Request& req, int group) { return std::stoul(req.matches[group].str()); }

class FaultDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& folder : {work() / "Collections" / "Remote", game(), home(), temp()}) {
      fs::create_directories(folder);
    }
    auto& s = m_server.server();
    s.Get(R"(/bundle/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content_provider(number(req, 1), "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 const std::string block = served_bytes(offset, std::min<std::size_t>(length, 1 << 16));
                                 return sink.write(block.data(), block.size());
                               });
    });
    // Declares the whole length, sends part of it and closes the connection.
    s.Get(R"(/cut/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t sent = number(req, 2);
      res.set_content_provider(number(req, 1), "application/octet-stream",
                               [sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset >= sent) return false;
                                 const std::string block = served_bytes(offset, std::min(length, sent - offset));
                                 return sink.write(block.data(), block.size());
                               });
    });
    // Sends the head and 200,000 bytes, then nothing more until the test ends.
    s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(3'000'000, "application/octet-stream",
                               [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset >= 200'000) {
                                   m_release.wait(std::chrono::seconds(30));
                                   return false;
                                 }
                                 const std::string block =
                                     served_bytes(offset, std::min<std::size_t>(length, 200'000 - offset));
                                 return sink.write(block.data(), block.size());
                               });
    });
    // Takes the request and never answers it.
    s.Get("/stall-head", [this](const httplib::Request&, httplib::Response& res) {
      m_release.wait(std::chrono::seconds(30));
      res.status = 503;
    });
    // A loop of redirects the client follows by itself, and one it leaves to the download.
    s.Get("/loop", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", m_server.url("/loop"));
    });
    s.Get("/loop-300", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 300;
      res.set_header("Location", m_server.url("/loop-300"));
    });
    m_server.start();
  }
  void TearDown() override {
    m_release.open();
    m_server.stop();
  }

  fs::path work() const { return m_root / "work"; }
  fs::path game() const { return m_root / "game"; }
  fs::path home() const { return m_root / "home"; }
  fs::path temp() const { return m_root / "tmp"; }
  fs::path bundle() const { return game() / k_bundle_file_name; }
  fs::path backup() const { return game() / k_backup_file_name; }

  // The game's bundle before the install, and an older backup beside it.
  void game_state(std::size_t bundle_size = 1'200'000) {
    for (const auto& e : fs::directory_iterator(game())) fs::remove_all(e.path());
    m_old_bundle = std::string(bundle_size, 'O');
    write_file(bundle(), m_old_bundle);
    write_file(backup(), m_old_backup);
  }

  // The bundle is the old one, whole, and the backup holds it: nothing else is in the folder.
  void expect_old_bundle_backed_up() const {
    EXPECT_TRUE(read_file(bundle()) == m_old_bundle) << fs::file_size(bundle()) << " bytes";
    EXPECT_TRUE(read_file(backup()) == m_old_bundle) << fs::file_size(backup()) << " bytes";
    EXPECT_EQ(support::file_names(game()),
              (std::vector<std::string>{k_bundle_file_name.data(), k_backup_file_name.data()}));
  }

  Child start_install(const std::string& link, const ChildLimits& limits = {}) {
    const nlohmann::json settings = {
        {"file_host_domain", "mediafire.com"},
        {"link_key", k_link_key},
        {"download_links", nlohmann::json::array({nlohmann::json::array({"Remote", encipher_link(link, k_link_key)})})},
    };
    write_file(work() / "settings.json", settings.dump());
    const nlohmann::json args = {{"collectionName", "Remote"}, {"installDirectory", game().string()}};
    return Child::start(STUDVANE_INVOKE_PATH,
                        {"--settings", (work() / "settings.json").string(), "install_collection", args.dump()}, work(),
                        support::runner_environment(m_root, m_temp), limits);
  }
  ProcessResult install(const std::string& link, const ChildLimits& limits = {}) {
    return start_install(link, limits).wait();
  }

  support::TempDir m_dir;
  fs::path m_root = fs::canonical(m_dir.path());
  // The temporary-files folder the runner is given.
  fs::path m_temp = temp();
  LoopbackServer m_server;
  Gate m_release;
  std::string m_old_bundle;
  std::string m_old_backup = "an earlier backup";
};

TEST_F(FaultDownload, DiskRefusingWrites) {
  struct Case {
    std::string name;
    ChildLimits limits;
    std::string error;
  };
  Case cases[] = {
      {"file size limit", {}, "Error writing download: File too large"},
      {"full temporary disk", {}, "Error writing download: No space left on device"},
  };
  // The backup of 1.2 MB fits under the limit; the 3 MB download does not.
  cases[0].limits.file_size_limit = 2'000'000;
  cases[1].limits.small_disk = {temp(), 1 << 20};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game_state();
    const auto r = install(m_server.url("/bundle/3000000"), c.limits);
    STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(support::runner_error(r), c.error);
    expect_old_bundle_backed_up();
  }
}

TEST_F(FaultDownload, ServerClosingOrLooping) {
  struct Case {
    std::string name;
    std::string path;
    std::string error_start;
    std::string error_part;
  };
  const Case cases[] = {
      {"closed midway", "/cut/3000000/1500000", "Error reading download stream: ", "bytes remaining"},
      {"closed before the body", "/cut/3000000/0", "Error reading download stream: ", "bytes remaining"},
      {"redirect loop the client follows", "/loop", "Error downloading bundle: ", "redirect"},
      {"redirect loop left to the download", "/loop-300", "Download failed with status: 300 Multiple Choices", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game_state();
    const auto r = install(m_server.url(c.path));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string error = support::runner_error(r);
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    if (c.error_start.ends_with(": ")) {
      EXPECT_GT(error.size(), c.error_start.size()) << error;
    }
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    expect_old_bundle_backed_up();
  }
}

// The install's two steps in this process, so that a short time-out can be given to the download.
TEST_F(FaultDownload, ServerThatStopsSending) {
  const std::string cases[] = {"/stall-body", "/stall-head"};
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    game_state();
    support::ScopedEnv tmpdir("TMPDIR", temp().string());
    ::testing::internal::CaptureStdout();
    back_up_game_bundle(game());
    const auto started = std::chrono::steady_clock::now();
    const auto result = download_bundle(m_server.url(path), bundle(), nullptr, Settings{},
                                        DownloadLimits{.timeout = std::chrono::milliseconds(800)});
    const auto took = std::chrono::steady_clock::now() - started;
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result);
    const std::string start = path == "/stall-body" ? "Error reading download stream: " : "Error downloading bundle: ";
    EXPECT_TRUE(result.error().starts_with(start)) << result.error();
    EXPECT_NE(result.error().find("imed out"), std::string::npos) << result.error();
    EXPECT_LT(took, std::chrono::seconds(10));
    expect_old_bundle_backed_up();
  }
}

TEST_F(FaultDownload, ReadOnlyGameFolder) {
  game_state();
  ChildLimits limits;
  limits.read_only_folder = game();
  const auto r = install(m_server.url("/bundle/1500000"), limits);
  STUDVANE_SKIP_IF_CHILD_SETUP_FAILED(r);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(support::runner_error(r), "Error copying downloaded file: Read-only file system");
  EXPECT_NE(r.out.find("Warning: Could not create backup: Read-only file system\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(bundle()), m_old_bundle);
  EXPECT_EQ(read_file(backup()), m_old_backup);
  EXPECT_EQ(support::file_names(game()),
            (std::vector<std::string>{k_bundle_file_name.data(), k_backup_file_name.data()}));
}

// Killed while the downloaded file is put in place: renamed over the bundle when the temporary-files
// folder is on the game's disk, copied over it from a memory-backed one.
TEST_F(FaultDownload, KilledWhileTheFileIsPutInPlace) {
  constexpr std::size_t k_size = 64'000'000;
  const std::string new_bundle = served_bytes(0, k_size);
  support::TempDir memory_disk = [] {
    support::ScopedEnv in_memory("TMPDIR", "/dev/shm");
    return support::TempDir();
  }();
  for (const auto& temporary : {temp(), memory_disk.path()}) {
    m_temp = temporary;
    int killed_before_rename = 0;
    for (const int delay_ms : {0, 0, 1, 3, 10, 40}) {
      SCOPED_TRACE(fmt::format("{}: +{} ms", temporary.string(), delay_ms));
      game_state(3'000'000);
      auto child = start_install(m_server.url(fmt::format("/bundle/{}", k_size)));
      // A copy done before the watch saw it is a run without a kill, which must have installed.
      if (wait_for_completed(child)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        child.signal(SIGKILL);
      }
      const auto r = child.wait();

      const std::string now_bundle = read_file(bundle());
      EXPECT_TRUE(now_bundle == m_old_bundle || now_bundle == new_bundle) << now_bundle.size() << " bytes";
      EXPECT_TRUE(read_file(backup()) == m_old_bundle);
      if (r.exit_code == 128 + SIGKILL && now_bundle == m_old_bundle) ++killed_before_rename;
      if (r.exit_code != 128 + SIGKILL) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(now_bundle == new_bundle);
      }
      // Only a kill in the instant between naming the whole copy and renaming it leaves a name.
      for (const auto& name : support::file_names(game())) {
        if (name.starts_with(".")) {
          EXPECT_TRUE(read_file(game() / name) == new_bundle) << name << " is cut";
        }
      }
    }
    EXPECT_GT(killed_before_rename, 0) << "no kill landed before the file was in place";
    RecordProperty("killed_before_rename", killed_before_rename);
  }
}

}  // namespace
}  // namespace studvane
