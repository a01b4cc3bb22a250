// The download's cases that need POSIX: file-size limits, modes, inodes, links and path lengths.

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "core/download_fixture.hpp"

namespace studvane {
namespace {

// Lowers the largest file this process may write, so writes fail with EFBIG.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit lowered = m_old;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_old_handler);
  }

 private:
  rlimit m_old{};
  void (*m_old_handler)(int) = nullptr;
};

// Writes that the disk refuses, as a full disk would: the temporary file stays, readable by its
// owner only.
TEST_F(Download, RefusedWritesLeaveTheTemporaryFile) {
  const struct {
    std::string_view name;
    std::string path;
    std::string error;
    rlim_t file_size_limit;
  } cases[] = {
      {"write", "/bytes/1000000", "Error writing download: File too large", 200'000},
      // Every chunk of so small a body stays in the write buffer until the flush.
      {"flush", "/bytes/5000", "Error flushing file: File too large", 1'000},
  };
  for (const auto& c : cases) {
    const std::time_t before = clock_seconds();
    Outcome got;
    {
      // Standard output is not captured: its capture is a file, which the limit would cut short too.
      ScopedFileSizeLimit limit(c.file_size_limit);
      got = run(m_files.url(c.path), false);
    }
    ASSERT_FALSE(got.result) << c.name;
    EXPECT_EQ(got.result.error(), c.error) << c.name;
    ASSERT_FALSE(got.events.empty()) << c.name;
    EXPECT_NE(got.events.front().second.find("\"starting\""), std::string::npos) << c.name;
    for (const auto& event : got.events) EXPECT_EQ(event.second.find("completed"), std::string::npos) << c.name;
    const auto names = temp_names();
    ASSERT_EQ(names.size(), 1u) << c.name;
    struct stat info{};
    ASSERT_EQ(::stat((m_temp / names[0]).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    expect_one_left(c.name, before);
  }
}

// On the game's disk the downloaded file itself becomes the bundle, with the mode a copy would have
// given it; from another disk it is copied. Either way the temporary file is gone.
TEST_F(Download, DownloadedFileIsRenamedOverTheBundleOnTheSameDisk) {
  // Notes the temporary file as the download ends, just before it is put in place.
  class NotingTheFile final : public EventSink {
   public:
    explicit NotingTheFile(const fs::path& folder) : m_folder(folder) {}
    void emit(std::string_view, std::string_view payload) override {
      if (payload.find("completed") == std::string_view::npos) return;
      for (const auto& entry : fs::directory_iterator(m_folder)) {
        struct stat st{};
        if (::stat(entry.path().c_str(), &st) == 0) inodes.push_back(st.st_ino);
      }
    }
    std::vector<ino_t> inodes;

   private:
    fs::path m_folder;
  };
  const mode_t mask = ::umask(022);
  struct Case {
    std::string name;
    std::optional<mode_t> old_mode;
    mode_t mode_after;
  };
  const Case cases[] = {{"over a bundle", 0640, 0640}, {"no bundle yet", std::nullopt, 0644}};
  support::TempDir memory_disk = [] {
    support::ScopedEnv in_memory("TMPDIR", "/dev/shm");
    return support::TempDir();
  }();
  for (const auto& temporary : {m_temp, memory_disk.path()}) {
    const bool same_disk = temporary == m_temp;
    ScopedEnv tmpdir("TMPDIR", temporary.string());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (same_disk ? ", same disk" : ", another disk"));
      fs::remove(m_game);
      if (c.old_mode) {
        support::write_file(m_game, "old bundle");
        fs::permissions(m_game, static_cast<fs::perms>(*c.old_mode));
      }
      NotingTheFile events(temporary);
      ::testing::internal::CaptureStdout();
      const auto result = download_bundle(m_files.url("/bytes/1500000"), m_game, &events, m_settings, {});
      ::testing::internal::GetCapturedStdout();
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(support::read_file(m_game), body_bytes(0, 1'500'000));
      struct stat st{};
      ASSERT_EQ(::stat(m_game.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode_after);
      ASSERT_EQ(events.inodes.size(), 1u);
      EXPECT_EQ(st.st_ino == events.inodes[0], same_disk);
      EXPECT_TRUE(fs::is_empty(temporary));
    }
  }
  ::umask(mask);
}

TEST_F(Download, TemporaryFileIsNeverOpenedThroughAnExistingName) {
  // Names of the next few seconds already exist: one as a link to another file, one as a file.
  const fs::path victim = m_root / "victim";
  support::write_file(victim, "keep me");
  const std::time_t now = clock_seconds();
  for (std::time_t s = now; s < now + 5; ++s) {
    fs::create_symlink(victim, m_temp / fmt::format("fm26_bundle_{}.bundle", s));
    support::write_file(m_temp / fmt::format("fm26_bundle_{}_1.bundle", s), "someone else's");
  }
  const auto got = run(m_files.url("/bytes/999999"));
  ASSERT_FALSE(got.result);
  EXPECT_EQ(support::read_file(victim), "keep me");
  std::vector<std::string> made;
  for (const auto& name : temp_names()) {
    if (name.ends_with("_2.bundle")) made.push_back(name);
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(fs::file_size(m_temp / made[0]), 999'999u);
  for (std::time_t s = now; s < now + 5; ++s) {
    EXPECT_TRUE(fs::is_symlink(m_temp / fmt::format("fm26_bundle_{}.bundle", s)));
    EXPECT_EQ(support::read_file(m_temp / fmt::format("fm26_bundle_{}_1.bundle", s)), "someone else's");
  }
}

TEST_F(Download, TemporaryFileThatCannotBeMade) {
  // A temporary-files folder so deep that no file name fits below it.
  fs::path deep = m_root.path();
  while (deep.string().size() < 4079) {
    deep /= std::string(std::min<std::size_t>(4080 - deep.string().size() - 1, 200), 'd');
    fs::create_directory(deep);
  }
  ScopedEnv tmpdir("TMPDIR", deep.string());
  const auto got = run(m_files.url("/bytes/1000000"));
  ASSERT_FALSE(got.result);
  EXPECT_EQ(got.result.error(), "Error creating temp file: File name too long");
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.events[0].second, R"({"progress":0,"status":"starting","total":1000000})");
}

}  // namespace
}  // namespace studvane
