// The backup by hard link: a second name for the source's data, which the next replace of the
// source leaves as the data's only name.

#include <sys/stat.h>
#include <unistd.h>

#include "replace_common.hpp"

namespace studvane::platform {
namespace {

// In a sticky folder only the owner of a file (or of the folder) may rename or remove its names: a
// second name of another user's file could be neither renamed over the target nor taken back.
bool may_move_names_of(uid_t owner, const fs::path& folder) {
  struct stat folder_stat{};
  if (::stat(folder.c_str(), &folder_stat) != 0) return false;
  const uid_t self = ::geteuid();
  return (folder_stat.st_mode & S_ISVTX) == 0 || self == 0 || owner == self || folder_stat.st_uid == self;
}

// The target as a second name of the source: the error of the failure with nothing changed.
std::error_code link_over(const CopySource& source, const CopyTarget& target) {
  std::string name;
  if (const auto error = posix::make_hidden_name(target.folder, target.path, name, [&](const std::string& n) {
        return ::link(source.path.c_str(), n.c_str()) == 0 ? std::error_code() : files::last_error();
      })) {
    return error;
  }
  // The name must be of the file opened and checked, not of one put in its place meanwhile.
  struct stat named{};
  std::error_code error = ::stat(name.c_str(), &named) != 0 ? files::last_error() : std::error_code();
  if (!error && posix::identity_of(named) != source.info.identity) error = files::system_error(ESTALE);
  if (!error && ::rename(name.c_str(), target.path.c_str()) != 0) error = files::last_error();
  if (error) {
    ::unlink(name.c_str());
    return error;
  }
  // A rename between two names of one file does nothing: another command made the target a name of
  // the same file meanwhile, and the hidden name is still there.
  if (::lstat(name.c_str(), &named) == 0 && posix::identity_of(named) == source.info.identity) ::unlink(name.c_str());
  return {};
}

}  // namespace

WayResult link_as_backup(const CopySource& source, const CopyTarget& target) {
  // A file with other names, one reached through a link (the link itself would be named), or one
  // whose names this user may not move: a copy.
  struct stat named{};
  struct stat opened{};
  if (source.info.links != 1 || ::lstat(source.path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      ::fstat(posix::fd_of(source.file), &opened) != 0 || !may_move_names_of(opened.st_uid, target.folder)) {
    return {Reach::unavailable, {}};
  }
  if (const auto error = link_over(source, target)) return {Reach::unavailable, error};
  return {};
}

}  // namespace studvane::platform
