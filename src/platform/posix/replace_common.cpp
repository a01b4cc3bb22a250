// What the POSIX ways of replacing a file share: the source and the target as they are found, the
// copy of the bytes, the modes, the hidden names and what a kill leaves of them.

#include "replace_common.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "platform/posix/umask.hpp"

namespace studvane::platform {
namespace {

// A hidden copy this young may belong to a writer that has not taken its lock yet.
constexpr auto k_abandoned_after = std::chrono::minutes(1);

// umask() reads the mask only by setting it, so it is called here, before any thread exists, and
// never again; kept for kernels whose status file lacks the "Umask:" line.
const mode_t g_umask_at_start = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();

}  // namespace

mode_t current_umask() {
  if (const auto status = files::read_whole_file("/proc/self/status")) {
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

std::expected<CopyTarget, std::error_code> check_copy_target(const fs::path& path, const fs::path& folder) {
  struct stat target_stat{};
  CopyTarget target{path, folder, ::stat(path.c_str(), &target_stat) == 0, 0};
  if (target.exists && S_ISDIR(target_stat.st_mode)) return std::unexpected(files::system_error(EISDIR));
  if (target.exists && ::access(path.c_str(), W_OK) != 0) return std::unexpected(files::last_error());
  target.permissions = target_stat.st_mode & 07777;
  return target;
}

void remove_abandoned_copies(const fs::path& folder, const fs::path& target) {
  const std::string prefix = "." + target.filename().string() + ".partial-";
  const auto abandoned_before = std::chrono::system_clock::now() - k_abandoned_after;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    // A copy is locked for as long as its writer lives, and was written less than a minute ago
    // before that, so one that is older and can be locked here is left over.
    const files::File copy(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat copy_stat{};
    if (!copy || ::fstat(posix::fd_of(copy), &copy_stat) != 0 || !S_ISREG(copy_stat.st_mode)) continue;
    if (std::chrono::system_clock::from_time_t(copy_stat.st_mtime) >= abandoned_before) continue;
    if (::flock(posix::fd_of(copy), LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
  }
}

namespace posix {

std::error_code copy_contents(int in, int out, off_t size) {
  off_t in_at = 0;
  off_t out_at = 0;
  while (in_at < size) {
    const auto chunk = static_cast<std::size_t>(std::min<off_t>(size - in_at, off_t{1} << 30));
    const ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, chunk, 0);
    if (n > 0) continue;
    if (n == 0) return files::Failure::short_copy;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return files::last_error();
  }
  // Fallback for file systems without copy_file_range: plain reads and writes.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<off_t>(std::max<off_t>(size - in_at, 1), 1 << 20)));
  while (in_at < size) {
    const ssize_t n =
        ::pread(in, buffer.data(), static_cast<std::size_t>(std::min<off_t>(size - in_at, buffer.size())), in_at);
    if (n == 0) return files::Failure::short_copy;
    if (n < 0) {
      if (errno == EINTR) continue;
      return files::last_error();
    }
    in_at += n;
    for (const char* p = buffer.data(); p < buffer.data() + n;) {
      const ssize_t w = ::pwrite(out, p, static_cast<std::size_t>(buffer.data() + n - p), out_at);
      if (w < 0) {
        if (errno == EINTR) continue;
        return files::last_error();
      }
      p += w;
      out_at += w;
    }
  }
  return {};
}

std::error_code copy_and_flush(const CopySource& source, const files::File& out, files::Deadline deadline) {
  if (const auto error = files::lock(source.file, files::Lock::shared, deadline)) return error;
  if (const auto error = copy_contents(fd_of(source.file), fd_of(out), static_cast<off_t>(source.info.size))) {
    return error;
  }
  if (::fsync(fd_of(out)) != 0) return files::last_error();
  return {};
}

std::error_code set_mode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0 || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) return {};
  return files::last_error();
}

mode_t copy_mode(const CopyTarget& target) {
  return target.exists ? static_cast<mode_t>(target.permissions) : (0666 & ~current_umask());
}

bool refused_by_folder(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

bool rename_refused(const std::error_code& error) {
  return refused_by_folder(error) || error == std::errc::file_exists;
}

std::string hidden_name_pattern(const fs::path& folder, const fs::path& target) {
  return (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
}

std::error_code random_bytes(unsigned char* bytes, std::size_t count) {
  if (::getrandom(bytes, count, 0) != static_cast<ssize_t>(count)) return files::last_error();
  return {};
}

}  // namespace posix
}  // namespace studvane::platform
