// The rename of a finished file over the target: no copy at all where both are on one file system.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "replace_common.hpp"

namespace studvane::platform {

WayResult rename_finished(const CopySource& source, const CopyTarget& target) {
  // A link would be moved itself, not the file it names: the copy takes that file's bytes.
  struct stat named{};
  if (::lstat(source.path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return {Reach::unavailable, {}};
  // A target on another disk: the copy decides.
  if (!files::on_same_file_system(source.file, target.folder)) return {Reach::unavailable, {}};
  if (const auto error = posix::set_mode(posix::fd_of(source.file), posix::copy_mode(target))) {
    return posix::failed(error);
  }
  if (::fsync(posix::fd_of(source.file)) != 0) return posix::failed(files::last_error());
  if (::rename(source.path.c_str(), target.path.c_str()) != 0) return {Reach::unavailable, files::last_error()};
  return {};
}

}  // namespace studvane::platform
