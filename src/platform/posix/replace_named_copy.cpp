// The named copy: a hidden temporary file beside the target, for file systems without unnamed files.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "replace_common.hpp"

namespace studvane::platform {

WayResult copy_named(const CopySource& source, const CopyTarget& target, files::Deadline deadline) {
  std::string pattern = posix::hidden_name_pattern(target.folder, target.path);
  files::File out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!out) {
    const auto error = files::last_error();
    return posix::refused_or_failed(posix::refused_by_folder(error), error);
  }
  const fs::path temporary(pattern);
  const auto fail = [&](const std::error_code& error, bool refused = false) {
    out.reset();
    ::unlink(temporary.c_str());
    return posix::refused_or_failed(refused, error);
  };
  // The lock lives on in a second descriptor of the copy until the rename is done.
  if (const auto error = files::lock(out, files::Lock::exclusive, deadline)) return fail(error);
  const files::File held(::fcntl(posix::fd_of(out), F_DUPFD_CLOEXEC, 0));
  if (const auto error = posix::set_mode(posix::fd_of(out), posix::copy_mode(target))) return fail(error);
  if (const auto error = posix::copy_and_flush(source, out, deadline)) return fail(error);
  if (const auto error = out.close()) return fail(error);
  if (::rename(temporary.c_str(), target.path.c_str()) != 0) {
    const auto error = files::last_error();
    return fail(error, posix::rename_refused(error));
  }
  return {};
}

}  // namespace studvane::platform
