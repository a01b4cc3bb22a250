// The rename of a finished file over the target: no copy at all where both are on one disk.

#include "replace_common.hpp"

namespace studvane::platform {

WayResult rename_finished(const CopySource& source, const CopyTarget& target) {
  // A link would be moved itself, not the file it names: the copy takes that file's bytes.
  const DWORD attributes = ::GetFileAttributesW(source.path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {Reach::unavailable, {}};
  }
  // A target on another disk: the copy decides.
  if (!files::on_same_file_system(source.file, target.folder)) return {Reach::unavailable, {}};
  // The source was opened for reading only, and a flush needs a handle that may write.
  const files::File writable(win32::native_of(::CreateFileW(source.path.c_str(), GENERIC_WRITE, win32::k_share_all,
                                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!writable) return win32::failed(files::last_error());
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = win32::copy_attributes(target);
  if (!::SetFileInformationByHandle(win32::handle_of(writable), FileBasicInfo, &basic, sizeof basic) ||
      !::FlushFileBuffers(win32::handle_of(writable))) {
    return win32::failed(files::last_error());
  }
  if (const auto error = win32::move_over(source.path, target.path)) return {Reach::unavailable, error};
  return {};
}

}  // namespace studvane::platform
