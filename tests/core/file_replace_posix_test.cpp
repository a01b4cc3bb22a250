// The copies as the process's file-creation mask makes them.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/file_replace.hpp"
#include "platform/posix/umask.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

using platform::current_umask;
using support::write_file;

// The mask is read while other threads create files, directly and through copies: none of the files
// gets a mode bit the mask forbids.
TEST(Umask, ReadWithoutChangingIt) {
  // Set only here, while this is the only thread.
  const mode_t before = ::umask(027);
  for (const mode_t mask : {mode_t{0}, mode_t{077}, mode_t{0222}, mode_t{027}}) {
    ::umask(mask);
    EXPECT_EQ(current_umask(), mask);
  }
  support::TempDir dir;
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
        struct stat st{};
        if (fd < 0 || ::fstat(fd, &st) != 0 || (st.st_mode & 07777) != 0640) ++wrong_modes;
        if (fd >= 0) ::close(fd);
        ::unlink(file.c_str());
      }
    });
  }
  creators.emplace_back([&] {
    for (int n = 0; n < 300; ++n) {
      const auto file = dir / fmt::format("copy-{}", n);
      struct stat st{};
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
