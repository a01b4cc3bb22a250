// The unnamed copy: an O_TMPFILE file in the target's folder, which has no name until it is whole.

#include <fcntl.h>
#include <unistd.h>

#include "replace_common.hpp"

namespace studvane::platform {
namespace {

// Gives the unnamed file a name: through its descriptor, else through /proc; the error of the last
// attempt.
std::error_code link_unnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return {};
  if (errno == EEXIST) return files::last_error();
  const std::string from = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  return files::last_error();
}

}  // namespace

WayResult copy_unnamed(const CopySource& source, const CopyTarget& target, files::Deadline deadline) {
  using posix::failed;
  const files::File out(::open(target.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!out) return {Reach::unavailable, files::last_error()};
  const int fd = posix::fd_of(out);
  if (const auto error = files::lock(out, files::Lock::exclusive, deadline)) return failed(error);
  if (const auto error = posix::set_mode(fd, posix::copy_mode(target))) return failed(error);
  if (const auto error = posix::copy_and_flush(source, out, deadline)) return failed(error);
  std::string name;
  if (const auto error = posix::make_hidden_name(target.folder, target.path, name,
                                                 [&](const std::string& n) { return link_unnamed(fd, n); })) {
    return {Reach::unavailable, error};
  }
  // A kill between naming and renaming leaves the hidden name: the one moment that can, as a file
  // cannot be linked over an existing name.
  if (::rename(name.c_str(), target.path.c_str()) != 0) {
    const auto error = files::last_error();
    ::unlink(name.c_str());
    return posix::refused_or_failed(posix::rename_refused(error), error);
  }
  return {};
}

}  // namespace studvane::platform
