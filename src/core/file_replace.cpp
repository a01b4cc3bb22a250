#include "core/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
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

// Copies all of in to out, flushes it to disk and closes it; 0 or the errno of the failure.
int copy_durably(int in, FileDescriptor& out) {
  if (const int error = copy_contents(in, out.get()); error != 0) return error;
  if (::fsync(out.get()) != 0) return errno;
  if (out.close_checked() != 0) return errno;
  return 0;
}

// Rewrites the target itself: for a folder that takes no new files but lets its files be written.
std::expected<void, std::string> overwrite_in_place(int in, const std::filesystem::path& target) {
  FileDescriptor out(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (out.get() < 0) return std::unexpected(system_error_text(errno));
  if (const int error = copy_durably(in, out); error != 0) return std::unexpected(system_error_text(error));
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
  std::string pattern = (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
  FileDescriptor out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (out.get() < 0) {
    const int error = errno;
    if ((error == EACCES || error == EPERM) && target_exists) return overwrite_in_place(in.get(), target);
    return std::unexpected(system_error_text(error));
  }
  const std::filesystem::path temporary(pattern);

  auto fail = [&](int error) -> std::expected<void, std::string> {
    out.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(system_error_text(error));
  };

  const mode_t mode = target_exists ? (target_stat.st_mode & 07777) : (0666 & ~current_umask());
  if (::fchmod(out.get(), mode) != 0) return fail(errno);
  if (const int error = copy_durably(in.get(), out); error != 0) return fail(error);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error_text(error));
  }
  // Make the rename itself durable; a failure here does not undo a finished replace.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace studvane
