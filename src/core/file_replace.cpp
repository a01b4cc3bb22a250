#include "core/file_replace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "core/file_read.hpp"

namespace studvane {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // close() can report a late write error, so it is checked where the data matters.
  int close_checked() {
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc;
  }

 private:
  int m_fd;
};

// Copies all of in to out; 0 or the errno of the failure.
int copy_contents(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return errno;
  }
  // Fallback for file systems without copy_file_range: plain reads and writes.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    const char* p = buffer.data();
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      const ssize_t w = ::write(out, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
}

// umask() reads the mask only by setting it, so it is called here, before any thread exists, and
// never again; kept for kernels whose status file lacks the "Umask:" line.
const mode_t g_umask_at_start = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();

// Waits for the lock; 0 or the errno of the failure.
int lock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Copies all of in to out under a shared lock on in, so that no rewrite in place is read half
// done, and flushes out to disk; 0 or the errno of the failure.
int copy_and_flush(int in, int out) {
  if (const int error = lock(in, LOCK_SH); error != 0) return error;
  if (const int error = copy_contents(in, out); error != 0) return error;
  if (::fsync(out) != 0) return errno;
  return 0;
}

std::string hidden_name_pattern(const std::filesystem::path& folder, const std::filesystem::path& target) {
  return (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
}

// Gives the flushed unnamed file a hidden name beside the target and renames that over the
// target; 0 or the errno of the failure. A kill between the two calls leaves the hidden name: the
// one moment that can, as a file cannot be linked over an existing name.
int name_and_rename(int fd, const std::filesystem::path& folder, const std::filesystem::path& target) {
  static constexpr char k_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string from = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = hidden_name_pattern(folder, target);
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return errno;
    for (std::size_t i = 0; i < sizeof random; ++i) name[name.size() - 6 + i] = k_letters[random[i] % 62];
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    if (::rename(name.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(name.c_str());
      return error;
    }
    return 0;
  }
  return EEXIST;
}

// A kill between naming a whole copy and renaming it over the target leaves that name behind. A
// copy is locked for as long as its writer lives, so one that can be locked here is left over.
void remove_abandoned_copies(const std::filesystem::path& folder, const std::filesystem::path& target) {
  const std::string prefix = "." + target.filename().string() + ".partial-";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    FileDescriptor copy(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat copy_stat {};
    if (copy.get() < 0 || ::fstat(copy.get(), &copy_stat) != 0 || !S_ISREG(copy_stat.st_mode)) continue;
    if (::flock(copy.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
  }
}

// Rewrites the target itself: for a folder that takes no new files but lets its files be written.
// A kill in the middle of a rewrite in place leaves a target that is neither the old file nor the
// new one: unlike a copy renamed into place, this fallback cannot promise a whole file.
std::expected<void, std::string> overwrite_in_place(int in, const struct stat& source_stat,
                                                    const std::filesystem::path& target) {
  // Read and write: where the file system cannot reserve space, the C library does it by reading.
  FileDescriptor out(::open(target.c_str(), O_RDWR | O_CLOEXEC));
  if (out.get() < 0) return std::unexpected(system_error_text(errno));
  struct stat target_stat {};
  if (::fstat(out.get(), &target_stat) != 0) return std::unexpected(system_error_text(errno));
  // The target is the source itself (through a link, or the game folder being the collection's):
  // there is nothing to copy, and rewriting it would only cut it.
  if (target_stat.st_dev == source_stat.st_dev && target_stat.st_ino == source_stat.st_ino) return {};

  // The target stays locked for the whole rewrite. Both locks are taken in inode order, so two
  // rewrites in opposite directions (a backup and its restore) cannot wait for each other.
  const bool source_first =
      std::pair(source_stat.st_dev, source_stat.st_ino) < std::pair(target_stat.st_dev, target_stat.st_ino);
  const std::pair<int, int> locks[] = {source_first ? std::pair(in, LOCK_SH) : std::pair(out.get(), LOCK_EX),
                                       source_first ? std::pair(out.get(), LOCK_EX) : std::pair(in, LOCK_SH)};
  for (const auto& [fd, operation] : locks) {
    if (const int error = lock(fd, operation); error != 0) return std::unexpected(system_error_text(error));
  }
  // The whole new length is reserved before any byte changes, so a full disk fails here and leaves
  // the target as it was.
  if (source_stat.st_size > 0) {
    if (const int error = ::posix_fallocate(out.get(), 0, source_stat.st_size); error != 0) {
      return std::unexpected(system_error_text(error));
    }
  }
  if (const int error = copy_contents(in, out.get()); error != 0) return std::unexpected(system_error_text(error));
  const off_t length = ::lseek(out.get(), 0, SEEK_CUR);
  if (length < 0 || ::ftruncate(out.get(), length) != 0 || ::fsync(out.get()) != 0 || out.close_checked() != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return {};
}

}  // namespace

mode_t current_umask() {
  if (const auto status = read_whole_file("/proc/self/status")) {
    if (const auto at = status->find("\nUmask:"); at != std::string::npos) {
      const char* first = status->data() + at + 7;
      const char* last = status->data() + status->size();
      while (first < last && (*first == ' ' || *first == '\t')) ++first;
      unsigned mask = 0;
      if (std::from_chars(first, last, mask, 8).ec == std::errc()) return static_cast<mode_t>(mask);
    }
  }
  return g_umask_at_start;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& source,
                                              const std::filesystem::path& target) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(system_error_text(errno));
  struct stat source_stat {};
  if (::fstat(in.get(), &source_stat) != 0) return std::unexpected(system_error_text(errno));
  if (S_ISDIR(source_stat.st_mode)) return std::unexpected(system_error_text(EISDIR));

  // A read-only target refuses the copy as a plain overwrite would, instead of being renamed over.
  struct stat target_stat {};
  const bool target_exists = ::stat(target.c_str(), &target_stat) == 0;
  if (target_exists && S_ISDIR(target_stat.st_mode)) return std::unexpected(system_error_text(EISDIR));
  if (target_exists && ::access(target.c_str(), W_OK) != 0) return std::unexpected(system_error_text(errno));

  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const mode_t mode = target_exists ? (target_stat.st_mode & 07777) : (0666 & ~current_umask());
  // Make the rename durable too; a failure here does not undo a finished replace.
  const auto flush_folder = [&] {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
  };

  remove_abandoned_copies(folder, target);
  // A file without a name until it is whole: a kill mid-copy leaves nothing in the folder.
  if (FileDescriptor out(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)); out.get() >= 0) {
    if (const int error = lock(out.get(), LOCK_EX); error != 0) return std::unexpected(system_error_text(error));
    if (::fchmod(out.get(), mode) != 0) return std::unexpected(system_error_text(errno));
    if (const int error = copy_and_flush(in.get(), out.get()); error != 0) {
      return std::unexpected(system_error_text(error));
    }
    if (const int error = name_and_rename(out.get(), folder, target); error != 0) {
      return std::unexpected(system_error_text(error));
    }
    flush_folder();
    return {};
  }

  // File systems without unnamed files get a named temporary one.
  std::string pattern = hidden_name_pattern(folder, target);
  FileDescriptor out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (out.get() < 0) {
    const int error = errno;
    if ((error == EACCES || error == EPERM) && target_exists) return overwrite_in_place(in.get(), source_stat, target);
    return std::unexpected(system_error_text(error));
  }
  const std::filesystem::path temporary(pattern);

  auto fail = [&](int error) -> std::expected<void, std::string> {
    out.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(system_error_text(error));
  };

  // The lock lives on in a second descriptor of the copy until the rename is done.
  if (const int error = lock(out.get(), LOCK_EX); error != 0) return fail(error);
  const FileDescriptor held(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
  if (::fchmod(out.get(), mode) != 0) return fail(errno);
  if (const int error = copy_and_flush(in.get(), out.get()); error != 0) return fail(error);
  if (out.close_checked() != 0) return fail(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  flush_folder();
  return {};
}

}  // namespace studvane
