// The backup by hard link: a second name for the source's data, which the next replace of the
// source leaves as the data's only name.

#include "replace_common.hpp"

namespace studvane::platform {
namespace {

// The identity of what the name itself is, a link not followed.
std::optional<files::Identity> identity_of_name(const fs::path& name) {
  const files::File opened(
      win32::native_of(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, win32::k_share_all, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!opened) return std::nullopt;
  const auto found = files::info(opened);
  if (!found) return std::nullopt;
  return found->identity;
}

// The target as a second name of the source: the error of the failure with nothing changed. A disk
// that takes no hard link (FAT, exFAT) answers ERROR_INVALID_FUNCTION or ERROR_NOT_SUPPORTED.
std::error_code link_over(const CopySource& source, const CopyTarget& target) {
  fs::path name;
  if (const auto error = win32::make_hidden_name(target.folder, target.path, name, [&](const fs::path& n) {
        return ::CreateHardLinkW(n.c_str(), source.path.c_str(), nullptr) ? std::error_code() : files::last_error();
      })) {
    return error;
  }
  // The name must be of the file opened and checked, not of one put in its place meanwhile.
  std::error_code error;
  if (identity_of_name(name) != source.info.identity) error = files::system_error(ERROR_FILE_INVALID);
  if (!error) error = win32::move_over(name, target.path);
  if (error) {
    ::DeleteFileW(name.c_str());
    return error;
  }
  // Another command may have made the target a name of the same file meanwhile; the hidden name
  // must not stay.
  if (identity_of_name(name) == source.info.identity) ::DeleteFileW(name.c_str());
  return {};
}

}  // namespace

WayResult link_as_backup(const CopySource& source, const CopyTarget& target) {
  // A file with other names, or one reached through a link (the link itself would be named): a copy.
  const DWORD attributes = ::GetFileAttributesW(source.path.c_str());
  if (source.info.links != 1 || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return {Reach::unavailable, {}};
  }
  if (const auto error = link_over(source, target)) return {Reach::unavailable, error};
  return {};
}

}  // namespace studvane::platform
