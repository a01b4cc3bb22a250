// The rewrite in place: the target's own bytes, for a folder that takes no new files but lets its
// files be written. Unlike a copy renamed into place, it cannot promise a whole file to a kill.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "replace_common.hpp"
#include "replace_shared.hpp"

namespace studvane::platform {
namespace {

// Makes room for the file to grow from `from` to `to` bytes without changing a byte below `from`,
// with the length cut back to `from` on a failure.
std::error_code reserve(int fd, off_t from, off_t to, blksize_t block) {
  if (to <= from) return {};
  int error = 0;
  while (::fallocate(fd, 0, from, to - from) != 0 && (error = errno) == EINTR) {
  }
  if (error == EOPNOTSUPP || error == ENOSYS) {
    // One byte in each new block allocates it, with nothing read; the C library's fallback reads.
    error = 0;
    const off_t step = block > 0 ? block : 4096;
    for (off_t at = from;; at = std::min((at / step + 1) * step, to - 1)) {
      ssize_t written = 0;
      while ((written = ::pwrite(fd, "", 1, at)) < 0 && errno == EINTR) {
      }
      if (written < 0) {
        error = errno;
        break;
      }
      if (at == to - 1) break;
    }
  }
  if (error != 0) {
    while (::ftruncate(fd, from) != 0 && errno == EINTR) {
    }
  }
  return error == 0 ? std::error_code() : files::system_error(error);
}

std::error_code rewrite(const CopySource& source, const CopyTarget& target, files::Deadline deadline) {
  // Never through a symbolic link: the file it points to may be anyone's, the Restore bundle among them.
  files::File out(::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!out) {
    const auto error = files::last_error();
    struct stat link_stat{};
    if (error != std::errc::too_many_symbolic_link_levels || ::lstat(target.path.c_str(), &link_stat) != 0 ||
        !S_ISLNK(link_stat.st_mode)) {
      return error;
    }
    // A link to the source itself already holds what the copy would write.
    if (files::identity(target.path) == source.info.identity) return {};
    return files::Failure::more_than_one_name;
  }
  const int fd = posix::fd_of(out);
  struct stat target_stat{};
  if (::fstat(fd, &target_stat) != 0) return files::last_error();
  const files::Identity target_identity = posix::identity_of(target_stat);
  // The target is the source itself (through a link, or the game folder being the collection's):
  // there is nothing to copy, and rewriting it would only cut it.
  if (target_identity == source.info.identity) return {};
  if (!S_ISREG(target_stat.st_mode)) return files::Failure::not_regular;

  // The target stays locked for the whole rewrite.
  if (const auto error = lock_for_rewrite(source, out, target_identity, deadline)) return error;
  // Read again under the lock: a backup made by a link gives the file a second name, and what
  // another name holds must never change.
  if (::fstat(fd, &target_stat) != 0) return files::last_error();
  if (target_stat.st_nlink > 1) return files::Failure::more_than_one_name;
  const auto size = static_cast<off_t>(source.info.size);
  // The new length is reserved before any byte changes, so a full disk fails here and leaves the
  // target as it was.
  if (const auto error = reserve(fd, target_stat.st_size, size, target_stat.st_blksize)) return error;
  if (const auto error = posix::copy_contents(posix::fd_of(source.file), fd, size)) return error;
  if (::ftruncate(fd, size) != 0 || ::fsync(fd) != 0) return files::last_error();
  return out.close();
}

}  // namespace

WayResult rewrite_in_place(const CopySource& source, const CopyTarget& target, files::Deadline deadline) {
  const auto error = rewrite(source, target, deadline);
  return {error ? Reach::failed : Reach::done, error};
}

}  // namespace studvane::platform
